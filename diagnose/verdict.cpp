/*
 * Turns the gathered findings into the list of troubles, then that list into one exit status.
 * judge fills a single vector from top to bottom, handing it to judgeDriver on the way, and keeps
 * its checks in the order of Problem, so a new check has to go in at its problem's place. The
 * checks on the host's settings come last because they need its folder; without one, judge ends
 * early with what it has. exitStatus needs only the finished list and does not rely on its order.
 */
#include "diagnose/verdict.h"

#include "diagnose/connection_account.h"
#include "diagnose/settings_view.h"
#include "interface/driver_contract.h"

namespace orvantelle::diagnose {

namespace {
std::string joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts)
        all += (all.empty() ? "" : "; ") + t;
    return all;
}

// The first checks return at once, since each later one reads facts that exist only if the earlier
// ones passed. From the DLL test on, troubles add up instead: a 64-bit program without the entry
// gets three, all of status 6.
void judgeDriver(const Findings& f, std::vector<Trouble>& troubles)
{
    if (!f.search.chosen) {
        std::vector<std::string> folders;
        for (const SearchRow& row : f.search.rows)
            folders.push_back(row.folder);
        troubles.push_back({Problem::NoDriver, {joined(folders)}});
        return;
    }
    if (!f.driver)
        return;
    const FileFacts& d = *f.driver;
    if (!d.readError.empty()) {
        troubles.push_back({Problem::DriverUnreadable, {d.path, d.readError}});
        return;
    }
    if (d.pe.reading == PeFacts::Reading::NotPe) {
        troubles.push_back({Problem::DriverNotPe, {d.path}});
        return;
    }
    if (d.pe.reading == PeFacts::Reading::Damaged) {
        troubles.push_back({Problem::DriverDamaged, {d.path, d.pe.damage}});
        return;
    }
    if (!d.pe.dll)
        troubles.push_back({Problem::DriverNotDll, {d.path}});
    // Only x86 passes without a trouble; x64 has a problem of its own, and any other machine is
    // reported by name.
    if (d.pe.machine == kMachineX64)
        troubles.push_back({Problem::Driver64Bit, {d.path}});
    else if (d.pe.machine != kMachineX86)
        troubles.push_back({Problem::DriverOtherMachine, {d.path, machineName(d.pe.machine)}});
    const EntryOffer offer = entryOffer(d.pe, kDriverEntryName);
    if (!offer.exact)
        troubles.push_back({Problem::DriverLacksEntry, {d.path, offer.nearName}});
}
}

std::vector<Trouble> judge(const Findings& f)
{
    std::vector<Trouble> troubles;
    if (!f.archiveError.empty())
        troubles.push_back({Problem::ArchiveNotWritten, {f.archivePath.value_or(""), f.archiveError}});
    // An attempt that never started is reported here, with status 3; one that ran is judged
    // further down as a refusal, with status 7.
    if (f.connect && f.connect->end == ConnectFacts::End::NotStarted)
        troubles.push_back({Problem::ConnectNotTried, {f.connect->whyNotStarted}});
    if (f.plugin.source == PluginSource::None || !f.plugin.file.found) {
        std::vector<std::string> looked = f.plugin.looked;
        // With no list of searched places, the one path known for the file is named instead, so
        // the text still says where the plug-in was expected.
        if (looked.empty() && !f.plugin.file.path.empty())
            looked.push_back(f.plugin.file.path);
        troubles.push_back({Problem::PluginNotFound, {joined(looked)}});
    }
    judgeDriver(f, troubles);
    if (f.connect && f.connect->end != ConnectFacts::End::NotStarted) {
        const ConnectionAccount account = accountOfConnection(*f.connect);
        // The account names the failed step; its row is looked up for the detail, and the step
        // goes along in the trouble.
        if (account.failedAt)
            for (const StepOutcome& s : account.steps)
                if (s.step == *account.failedAt)
                    troubles.push_back({Problem::ConnectionRefused, {s.detail}, s.step});
    }

    const HostFacts& host = f.host;
    // Nothing below can be judged without the host's folder, so this case and the missing folder
    // return the troubles found so far.
    if (host.source == HostFolderSource::Unknown) {
        troubles.push_back({Problem::HostFolderUnknown, {}});
        return troubles;
    }
    if (!host.folderExists) {
        troubles.push_back({Problem::HostFolderMissing, {host.folder}});
        return troubles;
    }
    // This one does not return: the settings are still read and judged below.
    if (host.virtualStore.exists && !host.beside.exists)
        troubles.push_back({Problem::SettingsOnlyInVirtualStore, {host.virtualStore.path, host.folder}});
    const SettingsAsRead read = settingsAsPluginReads(host, f.mirror);
    const MirrorComparison mirror = compareMirror(read, f.mirror);
    if (mirror.agreement == MirrorAgreement::Disagrees)
        troubles.push_back({Problem::MirrorDisagrees, {mirror.mirrorAddress, mirror.fileAddress}});
    if (read.settings.IP1 == 0 && read.settings.IP2 == 0 && read.settings.IP3 == 0 && read.settings.IP4 == 0)
        troubles.push_back({Problem::NoAddress, {}});
    if (read.settings.Debug == 0)
        troubles.push_back({Problem::DebugOff, {}});
    return troubles;
}

int exitStatus(const std::vector<Trouble>& troubles)
{
    int status = kStatusNothingWrong;
    // Nothing wrong is 0, below every problem's status, so a plain minimum would never leave it;
    // the first trouble therefore replaces it whatever its value. Statuses 6, 8, 9 give 6, and 9
    // alone gives 9.
    for (const Trouble& t : troubles)
        if (status == kStatusNothingWrong || statusOf(t.problem) < status)
            status = statusOf(t.problem);
    return status;
}
}   // namespace orvantelle::diagnose
