{ The plug-in's 48 exports as a host written in Object Pascal declares them: every one cdecl,
  with the Pascal types that match the plug-in's: Boolean for its one-byte Boolean (read from
  AL), Double for its Double (read from ST(0)), Integer, Word, PChar, and the image table as a
  pointer to an array of row pointers. The time source is an ordinary Pascal procedure in the
  compiler's default convention (register: EAX, EDX, ECX, then the stack, removed by the
  routine), which is the convention the plug-in calls it with. Written by hand, as a host's
  author would; check_exports_table.py compares it with the plug-in's table of exports. }
unit plugin_exports;

{$MODE DELPHI}

interface

uses
  Windows;

type
  TPixelRow = array[0..MaxInt div SizeOf(Word) - 1] of Word;
  PPixelRow = ^TPixelRow;
  TImageTable = array[0..MaxInt div SizeOf(Pointer) - 1] of PPixelRow;
  PImageTable = ^TImageTable;

  { Built with TIME_SOURCE_CDECL only to show that the host's checks notice a time source in
    the wrong convention: the plug-in must call the register convention. }
  THostTimeSource = procedure(var Year, Month, Day, Hour, Minute, Second, MSec: Word)
    {$IFDEF TIME_SOURCE_CDECL} cdecl {$ENDIF};

  TBooleanQuery = function: Boolean; cdecl;
  TIntegerQuery = function: Integer; cdecl;
  TDoubleQuery = function: Double; cdecl;
  TDoubleSetter = function(Value: Double): Boolean; cdecl;
  TIntegerSetter = function(Value: Integer): Boolean; cdecl;
  TAction = procedure; cdecl;
  TDateQuery = procedure(var Year, Month, Day: Word); cdecl;
  TTimeQuery = procedure(var Hour, Minute, Second, MSec: Word); cdecl;

  TPlugin = record
    PluginShowCfgWindow: TBooleanQuery;
    PluginHasCfgWindow: TBooleanQuery;
    PluginIs16Bits: TBooleanQuery;
    PluginIsNotUsedUnderNT: TAction;
    PluginIsUsedUnderNT: TAction;
    PluginHasAShutter: TBooleanQuery;
    PluginNeedCloseShutterDelay: TBooleanQuery;
    PluginNeedReadingDelay: TBooleanQuery;
    PluginNeedEmptyingDelay: TBooleanQuery;
    PluginGetDelayToSwitchOnAmpli: TDoubleQuery;
    PluginGetDelayToSwitchOffAmpli: TDoubleQuery;
    PluginCanCutAmpli: TBooleanQuery;
    PluginHasTemperature: TBooleanQuery;
    PluginIsAValidBinning: TIntegerSetter;
    PluginGetTypeData: TIntegerQuery;
    PluginGetNbplans: TIntegerQuery;
    PluginGetYPixelSize: TDoubleQuery;
    PluginGetXPixelSize: TDoubleQuery;
    PluginGetYSize: TIntegerQuery;
    PluginGetXSize: TIntegerQuery;
    PluginGetSaturationLevel: TIntegerQuery;
    PluginGetName: function: PChar; cdecl;
    PluginShutterSynchro: TAction;
    PluginShutterClosed: TAction;
    PluginShutterOpen: TAction;
    PluginAmpliOff: TAction;
    PluginAmpliOn: TAction;
    PluginSetPCMinusUT: procedure(Value: Double); cdecl;
    PluginSetTemperature: procedure(Value: Double); cdecl;
    PluginGetTemperature: TDoubleQuery;
    PluginReadCCD: function(var Image: PImageTable; MaxWidth, MaxHeight: Integer): Boolean; cdecl;
    PluginStopPose: TBooleanQuery;
    PluginGetCCDTimeEnd: TTimeQuery;
    PluginGetCCDTimeBegin: TTimeQuery;
    PluginGetCCDDateEnd: TDateQuery;
    PluginGetCCDDateBegin: TDateQuery;
    PluginSetHourServer: procedure(TimeSource: THostTimeSource); cdecl;
    PluginStartPose: TBooleanQuery;
    PluginClose: TAction;
    PluginOpen: TBooleanQuery;
    PluginIsConnectedAndOK: TBooleanQuery;
    PluginSetShutterCloseDelay: TDoubleSetter;
    PluginSetReadingDelay: TDoubleSetter;
    PluginSetEmptyingDelay: TDoubleSetter;
    PluginSetPose: TDoubleSetter;
    PluginSetBinning: TIntegerSetter;
    PluginSetWindow: function(X1, Y1, X2, Y2: Integer): Boolean; cdecl;
    PluginSetPort: procedure(Port: Word); cdecl;
  end;

{ Loads the library and resolves every export by name. Missing lists the names that were not
  found (empty when all 48 were); the module is 0 when the library did not load. }
function LoadPlugin(const Path: string; out Plugin: TPlugin; out Missing: string): HMODULE;

{ The address of an export by name, for the tables that call exports of one shape in a loop. }
function ExportAddress(const Plugin: TPlugin; const Name: string): Pointer;

implementation

type
  TExportSlot = record
    Name: string;
    Offset: PtrUInt;   { of the field in TPlugin }
  end;

var
  Slots: array of TExportSlot;

procedure AddSlot(const Name: string; var Field; var Plugin: TPlugin);
begin
  SetLength(Slots, Length(Slots) + 1);
  Slots[High(Slots)].Name := Name;
  Slots[High(Slots)].Offset := PtrUInt(@Field) - PtrUInt(@Plugin);
end;

{ The export table: one row per export, its name and its field. }
procedure BuildSlots;
var
  P: TPlugin;
begin
  AddSlot('PluginShowCfgWindow', P.PluginShowCfgWindow, P);
  AddSlot('PluginHasCfgWindow', P.PluginHasCfgWindow, P);
  AddSlot('PluginIs16Bits', P.PluginIs16Bits, P);
  AddSlot('PluginIsNotUsedUnderNT', P.PluginIsNotUsedUnderNT, P);
  AddSlot('PluginIsUsedUnderNT', P.PluginIsUsedUnderNT, P);
  AddSlot('PluginHasAShutter', P.PluginHasAShutter, P);
  AddSlot('PluginNeedCloseShutterDelay', P.PluginNeedCloseShutterDelay, P);
  AddSlot('PluginNeedReadingDelay', P.PluginNeedReadingDelay, P);
  AddSlot('PluginNeedEmptyingDelay', P.PluginNeedEmptyingDelay, P);
  AddSlot('PluginGetDelayToSwitchOnAmpli', P.PluginGetDelayToSwitchOnAmpli, P);
  AddSlot('PluginGetDelayToSwitchOffAmpli', P.PluginGetDelayToSwitchOffAmpli, P);
  AddSlot('PluginCanCutAmpli', P.PluginCanCutAmpli, P);
  AddSlot('PluginHasTemperature', P.PluginHasTemperature, P);
  AddSlot('PluginIsAValidBinning', P.PluginIsAValidBinning, P);
  AddSlot('PluginGetTypeData', P.PluginGetTypeData, P);
  AddSlot('PluginGetNbplans', P.PluginGetNbplans, P);
  AddSlot('PluginGetYPixelSize', P.PluginGetYPixelSize, P);
  AddSlot('PluginGetXPixelSize', P.PluginGetXPixelSize, P);
  AddSlot('PluginGetYSize', P.PluginGetYSize, P);
  AddSlot('PluginGetXSize', P.PluginGetXSize, P);
  AddSlot('PluginGetSaturationLevel', P.PluginGetSaturationLevel, P);
  AddSlot('PluginGetName', P.PluginGetName, P);
  AddSlot('PluginShutterSynchro', P.PluginShutterSynchro, P);
  AddSlot('PluginShutterClosed', P.PluginShutterClosed, P);
  AddSlot('PluginShutterOpen', P.PluginShutterOpen, P);
  AddSlot('PluginAmpliOff', P.PluginAmpliOff, P);
  AddSlot('PluginAmpliOn', P.PluginAmpliOn, P);
  AddSlot('PluginSetPCMinusUT', P.PluginSetPCMinusUT, P);
  AddSlot('PluginSetTemperature', P.PluginSetTemperature, P);
  AddSlot('PluginGetTemperature', P.PluginGetTemperature, P);
  AddSlot('PluginReadCCD', P.PluginReadCCD, P);
  AddSlot('PluginStopPose', P.PluginStopPose, P);
  AddSlot('PluginGetCCDTimeEnd', P.PluginGetCCDTimeEnd, P);
  AddSlot('PluginGetCCDTimeBegin', P.PluginGetCCDTimeBegin, P);
  AddSlot('PluginGetCCDDateEnd', P.PluginGetCCDDateEnd, P);
  AddSlot('PluginGetCCDDateBegin', P.PluginGetCCDDateBegin, P);
  AddSlot('PluginSetHourServer', P.PluginSetHourServer, P);
  AddSlot('PluginStartPose', P.PluginStartPose, P);
  AddSlot('PluginClose', P.PluginClose, P);
  AddSlot('PluginOpen', P.PluginOpen, P);
  AddSlot('PluginIsConnectedAndOK', P.PluginIsConnectedAndOK, P);
  AddSlot('PluginSetShutterCloseDelay', P.PluginSetShutterCloseDelay, P);
  AddSlot('PluginSetReadingDelay', P.PluginSetReadingDelay, P);
  AddSlot('PluginSetEmptyingDelay', P.PluginSetEmptyingDelay, P);
  AddSlot('PluginSetPose', P.PluginSetPose, P);
  AddSlot('PluginSetBinning', P.PluginSetBinning, P);
  AddSlot('PluginSetWindow', P.PluginSetWindow, P);
  AddSlot('PluginSetPort', P.PluginSetPort, P);
end;

function SlotOf(Plugin: Pointer; const Slot: TExportSlot): PPointer;
begin
  Result := PPointer(PtrUInt(Plugin) + Slot.Offset);
end;

function LoadPlugin(const Path: string; out Plugin: TPlugin; out Missing: string): HMODULE;
var
  Slot: TExportSlot;
begin
  FillChar(Plugin, SizeOf(Plugin), 0);
  Missing := '';
  Result := LoadLibrary(PChar(Path));
  if Result = 0 then
    Exit;
  for Slot in Slots do
  begin
    SlotOf(@Plugin, Slot)^ := GetProcAddress(Result, PChar(Slot.Name));
    if SlotOf(@Plugin, Slot)^ = nil then
      Missing := Missing + ' ' + Slot.Name;
  end;
end;

function ExportAddress(const Plugin: TPlugin; const Name: string): Pointer;
var
  Slot: TExportSlot;
begin
  for Slot in Slots do
    if Slot.Name = Name then
      Exit(SlotOf(@Plugin, Slot)^);
  Result := nil;
end;

initialization
  BuildSlots;
  if Length(Slots) * SizeOf(Pointer) <> SizeOf(TPlugin) then
    RunError(217);   { a field without its row in the export table }
end.
