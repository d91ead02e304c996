// Records the golden traces made against the camera simulator, CCD_Driver.dll beside this program.
#include "recorder.h"

namespace orvantelle {

void prepareDriver(const GoldenSession&) {}

}   // namespace orvantelle
using namespace orvantelle;

int main(int argc, char** argv) { return recorderMain(GoldenDriver::Simulator, argc, argv); }
