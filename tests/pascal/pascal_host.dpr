{ A host imaging program written in Object Pascal, compiled by Free Pascal in Delphi mode with
  no assembly anywhere: an independent check of the plug-in's calling conventions by a real
  compiler. It loads PluginOrvantelle.dll with LoadLibrary and GetProcAddress, registers an
  ordinary Pascal procedure as its time source, and runs full sessions against the camera
  simulator, under two sets of the host's own floating-point settings.

  Usage: pascal_host [path of PluginOrvantelle.dll]; the simulator's CCD_Driver.dll lies beside
  the host, where the plug-in finds it. Prints one line per check and "N passed, M failed"; the
  exit status is 1 when a check failed. }
program pascal_host;

{$MODE DELPHI}
{$APPTYPE CONSOLE}

uses
  Windows, Messages, SysUtils,
  plugin_exports, fp_state, host_checks, image_table;

const
  CfgCaption = 'Configuration de l''orvantelle';
  CancelCaption = 'Annuler';
  SettingsFile = 'PluginOrvantelle.ini';

  { The camera the simulator shows this host: written to the simulator's settings file beside
    its CCD_Driver.dll before the first PluginOpen, so that every answer checked below is one
    the simulator was told to give, not a default. }
  CameraName = 'Pascal Host Camera';
  SensorWidth = 640;
  SensorHeight = 480;
  SimulatorSeed = 17;

  { What the simulator delivers: a bias of 1000 ADU (with a gradient of a few ADU across the
    sensor) and a read noise of 8 ADU rms, bounded at six standard deviations; the sky and the
    stars add to it with the shutter open. Like a real sensor it has a hundred or so hot pixels
    and two hot columns, which rise above the bias in a dark frame too: at binning 4 they touch
    about 2 % of the binned cells. }
  DarkLowest = 900;
  DarkHighest = 1100;
  DarkHotShare = 0.03;
  StarLevel = 2000;

  HostSettings: array[0..1] of THostFp = (
    (ControlWord: $1332; Mxcsr: $1900;
     Name: 'x87 0x1332 (extended precision, to nearest, invalid, zero divide and overflow unmasked), MXCSR 0x1900'),
    (ControlWord: $0C32; Mxcsr: $F940;
     Name: 'x87 0x0C32 (single precision, toward zero, exceptions unmasked), MXCSR 0xF940 (toward zero, flush to zero)'));

type
  TInstant = record
    Year, Month, Day, Hour, Minute, Second, MSec: Word;
  end;

  TPhase = (BeforeOpen, AfterOpen);

  TBooleanRow = record
    Name: string;
    Expected: array[TPhase] of Boolean;
  end;

  TIntegerRow = record
    Name: string;
    Expected: array[TPhase] of Integer;
  end;

  TDoubleRow = record
    Name: string;
    Expected: array[TPhase] of Double;
  end;

  { A Double argument by its bits, so that NaN, signed zero and the neighbours of a bound are
    exactly what is passed. }
  TDoubleCase = record
    Name: string;
    Bits: Int64;
    Pose: Boolean;    { PluginSetPose accepts it }
    Delay: Boolean;   { the three delay setters accept it }
  end;

  TBinningCase = record
    Value: Integer;
    SetBinning, IsAValidBinning: Boolean;
  end;

  TWindowCase = record
    X1, Y1, X2, Y2: Integer;
    Accepted: Boolean;   { once the sensor is known; before PluginOpen every window is refused }
  end;

  TFrameKind = (Dark, Light, Stars);

  TSession = record
    Name: string;
    X1, Y1, X2, Y2, Binning: Integer;
    MaxWidth, MaxHeight: Integer;   { the host's limits handed to PluginReadCCD }
    ShutterClosed: Boolean;
    Pose: Double;
    Kind: TFrameKind;
    Begins, Ends: TInstant;
  end;

  TStep = record
    Name: string;
    Run: procedure;
  end;

const
  BooleanQueries: array[0..8] of TBooleanRow = (
    (Name: 'PluginIsConnectedAndOK'; Expected: (True, True)),
    (Name: 'PluginHasCfgWindow'; Expected: (True, True)),
    (Name: 'PluginIs16Bits'; Expected: (False, False)),
    (Name: 'PluginHasTemperature'; Expected: (False, False)),   { the simulator regulates none }
    (Name: 'PluginHasAShutter'; Expected: (False, True)),
    (Name: 'PluginCanCutAmpli'; Expected: (False, False)),
    (Name: 'PluginNeedEmptyingDelay'; Expected: (False, False)),
    (Name: 'PluginNeedReadingDelay'; Expected: (False, False)),
    (Name: 'PluginNeedCloseShutterDelay'; Expected: (False, False)));

  IntegerQueries: array[0..4] of TIntegerRow = (
    (Name: 'PluginGetXSize'; Expected: (0, SensorWidth)),
    (Name: 'PluginGetYSize'; Expected: (0, SensorHeight)),
    (Name: 'PluginGetSaturationLevel'; Expected: (32767, 32767)),
    (Name: 'PluginGetNbplans'; Expected: (1, 1)),
    (Name: 'PluginGetTypeData'; Expected: (2, 2)));

  DoubleQueries: array[0..4] of TDoubleRow = (
    (Name: 'PluginGetXPixelSize'; Expected: (0.0, 9.0)),   { the simulator's 9000 nm }
    (Name: 'PluginGetYPixelSize'; Expected: (0.0, 9.0)),
    (Name: 'PluginGetTemperature'; Expected: (-40.0, -40.0)),
    (Name: 'PluginGetDelayToSwitchOffAmpli'; Expected: (1.0, 1.0)),
    (Name: 'PluginGetDelayToSwitchOnAmpli'; Expected: (4.0, 4.0)));

  DoubleSetters: array[0..3] of string = (
    'PluginSetPose', 'PluginSetEmptyingDelay', 'PluginSetReadingDelay', 'PluginSetShutterCloseDelay');

  DoubleCases: array[0..11] of TDoubleCase = (
    (Name: '0.0'; Bits: $0000000000000000; Pose: False; Delay: False),
    (Name: '-0.0'; Bits: Int64($8000000000000000); Pose: False; Delay: False),
    (Name: '-1.0'; Bits: Int64($BFF0000000000000); Pose: False; Delay: False),
    (Name: 'NaN'; Bits: $7FF8000000000000; Pose: False; Delay: False),
    (Name: '+infinity'; Bits: $7FF0000000000000; Pose: False; Delay: True),
    (Name: '-infinity'; Bits: Int64($FFF0000000000000); Pose: False; Delay: False),
    (Name: 'the smallest positive Double'; Bits: $0000000000000001; Pose: True; Delay: True),
    (Name: '0.001'; Bits: $3F50624DD2F1A9FC; Pose: True; Delay: True),
    (Name: '0.5'; Bits: $3FE0000000000000; Pose: True; Delay: True),
    (Name: 'the Double nearest 50331.645'; Bits: $40E89374A3D70A3D; Pose: True; Delay: True),
    (Name: 'the next Double above it'; Bits: $40E89374A3D70A3E; Pose: False; Delay: True),
    (Name: '50331.646'; Bits: $40E89374AC083127; Pose: False; Delay: True));

  BinningCases: array[0..9] of TBinningCase = (
    (Value: 1; SetBinning: True; IsAValidBinning: True),
    (Value: 2; SetBinning: True; IsAValidBinning: True),
    (Value: 3; SetBinning: True; IsAValidBinning: True),
    (Value: 4; SetBinning: True; IsAValidBinning: False),
    (Value: 0; SetBinning: False; IsAValidBinning: False),
    (Value: 5; SetBinning: False; IsAValidBinning: False),
    (Value: -1; SetBinning: False; IsAValidBinning: False),
    (Value: 257; SetBinning: False; IsAValidBinning: True),   { only the low 8 bits are read }
    (Value: 513; SetBinning: False; IsAValidBinning: True),
    (Value: 256; SetBinning: False; IsAValidBinning: False));

  WindowCases: array[0..10] of TWindowCase = (
    (X1: 1; Y1: 1; X2: SensorWidth; Y2: SensorHeight; Accepted: True),
    (X1: 1; Y1: 1; X2: 2; Y2: 2; Accepted: True),
    (X1: SensorWidth - 1; Y1: SensorHeight - 1; X2: SensorWidth; Y2: SensorHeight; Accepted: True),
    (X1: 1; Y1: 1; X2: SensorWidth + 1; Y2: SensorHeight; Accepted: False),
    (X1: 1; Y1: 1; X2: SensorWidth; Y2: SensorHeight + 1; Accepted: False),
    (X1: 0; Y1: 1; X2: 10; Y2: 10; Accepted: False),
    (X1: -3; Y1: 1; X2: 10; Y2: 10; Accepted: False),
    (X1: 5; Y1: 1; X2: 5; Y2: 10; Accepted: False),
    (X1: 1; Y1: 7; X2: 10; Y2: 7; Accepted: False),
    (X1: 10; Y1: 20; X2: 5; Y2: 30; Accepted: False),
    (X1: 1; Y1: 0; X2: 10; Y2: 10; Accepted: False));

  { Each exposure's instant from the time source and the end the plug-in must report. }
  Sessions: array[0..3] of TSession = (
    (Name: 'full frame, binning 1, light, over a leap day';
     X1: 1; Y1: 1; X2: SensorWidth; Y2: SensorHeight; Binning: 1;
     MaxWidth: SensorWidth; MaxHeight: SensorHeight; ShutterClosed: False; Pose: 0.2; Kind: Stars;
     Begins: (Year: 2004; Month: 2; Day: 28; Hour: 23; Minute: 59; Second: 59; MSec: 900);
     Ends: (Year: 2004; Month: 2; Day: 29; Hour: 0; Minute: 0; Second: 0; MSec: 100)),
    (Name: 'window binned 2, dark, limits larger than the frame';
     X1: 11; Y1: 21; X2: 210; Y2: 120; Binning: 2;
     MaxWidth: 128; MaxHeight: 64; ShutterClosed: True; Pose: 0.25; Kind: Dark;
     Begins: (Year: 2023; Month: 6; Day: 15; Hour: 12; Minute: 34; Second: 56; MSec: 789);
     Ends: (Year: 2023; Month: 6; Day: 15; Hour: 12; Minute: 34; Second: 57; MSec: 39)),
    (Name: 'full frame binned 3, dark, cut by the host''s limits, ending at the new year';
     X1: 1; Y1: 1; X2: SensorWidth; Y2: SensorHeight; Binning: 3;
     MaxWidth: 100; MaxHeight: 50; ShutterClosed: True; Pose: 0.0006; Kind: Dark;
     Begins: (Year: 1999; Month: 12; Day: 31; Hour: 23; Minute: 59; Second: 59; MSec: 999);
     Ends: (Year: 2000; Month: 1; Day: 1; Hour: 0; Minute: 0; Second: 0; MSec: 0)),
    (Name: 'uneven window binned 4, light, in a year without February 29';
     X1: 3; Y1: 5; X2: 202; Y2: 105; Binning: 4;
     MaxWidth: 60; MaxHeight: 30; ShutterClosed: False; Pose: 1.0; Kind: Light;
     Begins: (Year: 2100; Month: 2; Day: 28; Hour: 23; Minute: 59; Second: 59; MSec: 500);
     Ends: (Year: 2100; Month: 3; Day: 1; Hour: 0; Minute: 0; Second: 0; MSec: 500)));

var
  Plugin: TPlugin;
  HostDir: string;
  HostSettingsNow: THostFp;

{ ---- The host's time source ---- }

var
  SourceInstant: TInstant;
  SourceCalls: Integer;
  SourceCw: Word;
  SourceMxcsr: DWord;

procedure HostTimeSource(var Year, Month, Day, Hour, Minute, Second, MSec: Word);
  {$IFDEF TIME_SOURCE_CDECL} cdecl; {$ENDIF}
begin
  Inc(SourceCalls);
  SourceCw := Get8087CW;
  SourceMxcsr := GetMXCSR;
  Year := SourceInstant.Year;
  Month := SourceInstant.Month;
  Day := SourceInstant.Day;
  Hour := SourceInstant.Hour;
  Minute := SourceInstant.Minute;
  Second := SourceInstant.Second;
  MSec := SourceInstant.MSec;
end;

{ ---- Small helpers ---- }

function DoubleOf(Bits: Int64): Double;
begin
  Result := PDouble(@Bits)^;
end;

function DateText(Year, Month, Day: Word): string;
begin
  Result := Format('%.4d-%.2d-%.2d', [Year, Month, Day]);
end;

function TimeText(Hour, Minute, Second, MSec: Word): string;
begin
  Result := Format('%.2d:%.2d:%.2d.%.3d', [Hour, Minute, Second, MSec]);
end;

function Expect(Ok: Boolean; const Fault: string): string;
begin
  if Ok then
    Result := ''
  else
    Result := Fault;
end;

function HostSettingsFault(Cw: Word; Mxcsr: DWord): string;
begin
  Result := Expect((Cw = HostCw) and (Mxcsr = HostMxcsr),
    'x87 ' + Hex(Cw, 4) + ', MXCSR ' + Hex(Mxcsr, 8) + ' instead of the host''s ' + Hex(HostCw, 4) + ', ' +
    Hex(HostMxcsr, 8));
end;

{ One call of a Boolean export with the expected answer, the state checked after it. }
procedure CheckBooleanCall(const Call: string; Actual: Boolean; const Fp: TFpState; Expected: Boolean);
begin
  CheckCall(Call + ' = ' + BoolText(Actual), Fp, BooleanFault(Actual, Expected));
end;

{ ---- Host timers: code of the host that runs while an export is in progress ---- }

var
  CfgTicks, CfgPressTick: Integer;
  CfgSeen, CfgPressed, CfgForced: Boolean;
  CfgCw: Word;
  CfgMxcsr: DWord;

{ Closes the configuration window as a user would: presses Annuler; if the window is still open
  two seconds later, closes it, so that the host never hangs on it (and the check fails). }
procedure CfgTimer(Wnd: HWND; Msg: UINT; Id: UINT_PTR; Time: DWORD); stdcall;
var
  Dialog, Button: HWND;
begin
  Inc(CfgTicks);
  CfgCw := Get8087CW;
  CfgMxcsr := GetMXCSR;
  Dialog := FindWindow(nil, CfgCaption);
  if (Dialog = 0) or not IsWindowVisible(Dialog) then
    Exit;
  CfgSeen := True;
  if not CfgPressed then
  begin
    Button := FindWindowEx(Dialog, 0, 'Button', CancelCaption);
    if Button <> 0 then
    begin
      PostMessage(Button, BM_CLICK, 0, 0);
      CfgPressed := True;
      CfgPressTick := CfgTicks;
    end;
  end
  else if CfgTicks - CfgPressTick > 40 then
  begin
    PostMessage(Dialog, WM_CLOSE, 0, 0);
    CfgForced := True;
  end;
end;

var
  ReadoutTicks: Integer;
  ReadoutFault: string;

{ Ticks while PluginReadCCD waits: the host's code runs under its own settings, and an export
  it calls from there (nested inside the readout) answers and hands back the state. }
procedure ReadoutTimer(Wnd: HWND; Msg: UINT; Id: UINT_PTR; Time: DWORD); stdcall;
var
  Cw: Word;
  Mxcsr: DWord;
  Connected: Boolean;
  Fp: TFpState;
  Fault: string;
begin
  Cw := Get8087CW;
  Mxcsr := GetMXCSR;
  Inc(ReadoutTicks);
  Connected := Plugin.PluginIsConnectedAndOK();
  Fp := ReadFpState;
  Fault := Trim(HostSettingsFault(Cw, Mxcsr) + ' ' + BooleanFault(Connected, True) + ' ' +
    FpFaults(Fp, HostCw, HostMxcsr));
  if (Fault <> '') and (ReadoutFault = '') then
    ReadoutFault := 'tick ' + IntToStr(ReadoutTicks) + ': ' + Fault;
end;

{ ---- The checks ---- }

procedure CheckQueries(Phase: TPhase);
var
  B: TBooleanRow;
  I: TIntegerRow;
  D: TDoubleRow;
  BoolResult: Boolean;
  IntResult: Integer;
  DoubleResult: Double;
  Fp: TFpState;
begin
  for B in BooleanQueries do
  begin
    BoolResult := TBooleanQuery(ExportAddress(Plugin, B.Name))();
    Fp := ReadFpState;
    CheckBooleanCall(B.Name + '()', BoolResult, Fp, B.Expected[Phase]);
  end;
  for I in IntegerQueries do
  begin
    IntResult := TIntegerQuery(ExportAddress(Plugin, I.Name))();
    Fp := ReadFpState;
    CheckCall(I.Name + '() = ' + IntToStr(IntResult), Fp,
      Expect(IntResult = I.Expected[Phase], 'expected ' + IntToStr(I.Expected[Phase])));
  end;
  for D in DoubleQueries do
  begin
    DoubleResult := TDoubleQuery(ExportAddress(Plugin, D.Name))();
    Fp := ReadFpState;
    CheckCall(D.Name + '() = ' + DoubleText(DoubleResult), Fp,
      Expect(SameDouble(DoubleResult, D.Expected[Phase]), 'expected ' + DoubleText(D.Expected[Phase])));
  end;
end;

procedure CheckName(Phase: TPhase);
const
  Prefix = 'Orvantelle ';
var
  First, Second: PChar;
  Fp: TFpState;
  Expected, Text: string;
begin
  if Phase = BeforeOpen then
    Expected := Prefix
  else
    Expected := Prefix + CameraName;
  First := Plugin.PluginGetName();
  Fp := ReadFpState;
  Text := string(First);
  CheckCall('PluginGetName() = "' + Text + '"', Fp, Expect(Text = Expected, 'expected "' + Expected + '"'));
  Second := Plugin.PluginGetName();
  Fp := ReadFpState;
  CheckCall('PluginGetName() again = "' + string(Second) + '"', Fp,
    Expect(string(Second) = Expected, 'expected "' + Expected + '"'));
end;

procedure CheckWindowCases(Phase: TPhase);
var
  W: TWindowCase;
  Accepted: Boolean;
  Fp: TFpState;
begin
  for W in WindowCases do
  begin
    Accepted := Plugin.PluginSetWindow(W.X1, W.Y1, W.X2, W.Y2);
    Fp := ReadFpState;
    CheckBooleanCall(Format('PluginSetWindow(%d, %d, %d, %d)', [W.X1, W.Y1, W.X2, W.Y2]), Accepted, Fp,
      W.Accepted and (Phase = AfterOpen));
  end;
end;

procedure CheckBeforeOpen;
begin
  CheckQueries(BeforeOpen);
  CheckName(BeforeOpen);
  CheckWindowCases(BeforeOpen);
end;

procedure CheckConfigWindow;
var
  Shown: Boolean;
  Fp: TFpState;
  Timer: UINT_PTR;
begin
  CfgTicks := 0;
  CfgSeen := False;
  CfgPressed := False;
  CfgForced := False;
  Timer := SetTimer(0, 0, 50, @CfgTimer);
  Check(Timer <> 0, 'SetTimer for the configuration window', 'error ' + IntToStr(GetLastError));
  Shown := Plugin.PluginShowCfgWindow();
  Fp := ReadFpState;
  KillTimer(0, Timer);
  CheckBooleanCall('PluginShowCfgWindow()', Shown, Fp, True);
  Check(CfgSeen, 'the host''s timer found the window "' + CfgCaption + '"', IntToStr(CfgTicks) + ' ticks');
  Check(CfgPressed and not CfgForced, 'pressing ' + CancelCaption + ' closed it', 'it had to be closed');
  Check(CfgTicks > 0, 'the host''s timer ran while the window was open');
  if CfgTicks > 0 then
    Check(HostSettingsFault(CfgCw, CfgMxcsr) = '', 'the host''s timer ran under the host''s settings',
      HostSettingsFault(CfgCw, CfgMxcsr));
  Check(not FileExists(HostDir + SettingsFile), 'a cancelled window saved no ' + SettingsFile);
end;

procedure CheckOpen;
var
  Opened: Boolean;
  Fp: TFpState;
begin
  Opened := Plugin.PluginOpen();
  Fp := ReadFpState;
  CheckBooleanCall('PluginOpen()', Opened, Fp, True);
end;

procedure CheckAfterOpen;
begin
  CheckQueries(AfterOpen);
  CheckName(AfterOpen);
  CheckWindowCases(AfterOpen);
end;

procedure CheckDoubleSetters;
var
  Setter: string;
  C: TDoubleCase;
  Accepted, Expected: Boolean;
  Fp: TFpState;
begin
  for Setter in DoubleSetters do
    for C in DoubleCases do
    begin
      Accepted := TDoubleSetter(ExportAddress(Plugin, Setter))(DoubleOf(C.Bits));
      Fp := ReadFpState;
      if Setter = 'PluginSetPose' then
        Expected := C.Pose
      else
        Expected := C.Delay;
      CheckBooleanCall(Setter + '(' + C.Name + ')', Accepted, Fp, Expected);
    end;
end;

procedure CheckBinningCases;
var
  C: TBinningCase;
  Accepted: Boolean;
  Fp: TFpState;
begin
  for C in BinningCases do
  begin
    Accepted := Plugin.PluginSetBinning(C.Value);
    Fp := ReadFpState;
    CheckBooleanCall(Format('PluginSetBinning(%d)', [C.Value]), Accepted, Fp, C.SetBinning);
    Accepted := Plugin.PluginIsAValidBinning(C.Value);
    Fp := ReadFpState;
    CheckBooleanCall(Format('PluginIsAValidBinning(%d)', [C.Value]), Accepted, Fp, C.IsAValidBinning);
  end;
end;

{ The exports without a result: each returns with the host's state untouched. }
procedure CheckRecordingExports;
const
  Actions: array[0..7] of string = ('PluginShutterOpen', 'PluginShutterClosed', 'PluginShutterSynchro',
    'PluginAmpliOn', 'PluginAmpliOff', 'PluginIsUsedUnderNT', 'PluginIsNotUsedUnderNT', 'PluginClose');
var
  Name: string;
  Fp: TFpState;
begin
  for Name in Actions do
  begin
    TAction(ExportAddress(Plugin, Name))();
    Fp := ReadFpState;
    CheckCall(Name + '()', Fp);
  end;
  Plugin.PluginSetPort(4000);
  Fp := ReadFpState;
  CheckCall('PluginSetPort(4000)', Fp);
  Plugin.PluginSetPCMinusUT(-1.5);
  Fp := ReadFpState;
  CheckCall('PluginSetPCMinusUT(-1.5)', Fp);
  Plugin.PluginSetTemperature(-20.0);
  Fp := ReadFpState;
  CheckCall('PluginSetTemperature(-20.0)', Fp);
end;

{ The setters of one exposure: each accepted value, then a refused one that must leave it. }
procedure SetUpExposure(const S: TSession);
var
  Accepted: Boolean;
  Fp: TFpState;
begin
  if S.ShutterClosed then
  begin
    Plugin.PluginShutterClosed();
    Fp := ReadFpState;
    CheckCall('PluginShutterClosed()', Fp);
  end
  else
  begin
    Plugin.PluginShutterSynchro();
    Fp := ReadFpState;
    CheckCall('PluginShutterSynchro()', Fp);
  end;
  Accepted := Plugin.PluginSetWindow(S.X1, S.Y1, S.X2, S.Y2);
  Fp := ReadFpState;
  CheckBooleanCall(Format('PluginSetWindow(%d, %d, %d, %d)', [S.X1, S.Y1, S.X2, S.Y2]), Accepted, Fp, True);
  Accepted := Plugin.PluginSetWindow(S.X2, S.Y1, S.X1, S.Y2);
  Fp := ReadFpState;
  CheckBooleanCall(Format('PluginSetWindow(%d, %d, %d, %d), refused', [S.X2, S.Y1, S.X1, S.Y2]), Accepted, Fp, False);
  Accepted := Plugin.PluginSetBinning(S.Binning);
  Fp := ReadFpState;
  CheckBooleanCall(Format('PluginSetBinning(%d)', [S.Binning]), Accepted, Fp, True);
  Accepted := Plugin.PluginSetBinning(0);
  Fp := ReadFpState;
  CheckBooleanCall('PluginSetBinning(0), refused', Accepted, Fp, False);
  Accepted := Plugin.PluginSetPose(S.Pose);
  Fp := ReadFpState;
  CheckBooleanCall('PluginSetPose(' + DoubleText(S.Pose) + ')', Accepted, Fp, True);
  Accepted := Plugin.PluginSetPose(-1.0);
  Fp := ReadFpState;
  CheckBooleanCall('PluginSetPose(-1.0), refused', Accepted, Fp, False);
end;

{ Starts the exposure with the time source at Instant; the begin words must be its instant. }
procedure StartExposure(const Instant: TInstant);
var
  Started: Boolean;
  Fp: TFpState;
  Year, Month, Day, Hour, Minute, Second, MSec: Word;
begin
  Plugin.PluginSetHourServer(HostTimeSource);
  Fp := ReadFpState;
  CheckCall('PluginSetHourServer(the host''s time source)', Fp);
  SourceInstant := Instant;
  SourceCalls := 0;
  { The host's own code runs inside this call: a fault there is reported here, and the begin
    words below show what the time source managed to store. }
  try
    Started := Plugin.PluginStartPose();
    Fp := ReadFpState;
    CheckBooleanCall('PluginStartPose()', Started, Fp, True);
  except
    FailStep('PluginStartPose()', ExceptObject);
  end;
  Check(SourceCalls = 1, 'the time source was called once', IntToStr(SourceCalls) + ' calls');
  if SourceCalls > 0 then
    Check(HostSettingsFault(SourceCw, SourceMxcsr) = '', 'the time source ran under the host''s settings',
      HostSettingsFault(SourceCw, SourceMxcsr));
  Year := $BEEF; Month := $BEEF; Day := $BEEF;
  Plugin.PluginGetCCDDateBegin(Year, Month, Day);
  Fp := ReadFpState;
  CheckCall('PluginGetCCDDateBegin = ' + DateText(Year, Month, Day), Fp,
    Expect((Year = Instant.Year) and (Month = Instant.Month) and (Day = Instant.Day),
      'the time source said ' + DateText(Instant.Year, Instant.Month, Instant.Day)));
  Hour := $BEEF; Minute := $BEEF; Second := $BEEF; MSec := $BEEF;
  Plugin.PluginGetCCDTimeBegin(Hour, Minute, Second, MSec);
  Fp := ReadFpState;
  CheckCall('PluginGetCCDTimeBegin = ' + TimeText(Hour, Minute, Second, MSec), Fp,
    Expect((Hour = Instant.Hour) and (Minute = Instant.Minute) and (Second = Instant.Second) and
      (MSec = Instant.MSec), 'the time source said ' + TimeText(Instant.Hour, Instant.Minute, Instant.Second,
      Instant.MSec)));
end;

procedure CheckEnd(const Expected: TInstant);
var
  Fp: TFpState;
  Year, Month, Day, Hour, Minute, Second, MSec: Word;
begin
  Year := $BEEF; Month := $BEEF; Day := $BEEF;
  Plugin.PluginGetCCDDateEnd(Year, Month, Day);
  Fp := ReadFpState;
  CheckCall('PluginGetCCDDateEnd = ' + DateText(Year, Month, Day), Fp,
    Expect((Year = Expected.Year) and (Month = Expected.Month) and (Day = Expected.Day),
      'expected ' + DateText(Expected.Year, Expected.Month, Expected.Day)));
  Hour := $BEEF; Minute := $BEEF; Second := $BEEF; MSec := $BEEF;
  Plugin.PluginGetCCDTimeEnd(Hour, Minute, Second, MSec);
  Fp := ReadFpState;
  CheckCall('PluginGetCCDTimeEnd = ' + TimeText(Hour, Minute, Second, MSec), Fp,
    Expect((Hour = Expected.Hour) and (Minute = Expected.Minute) and (Second = Expected.Second) and
      (MSec = Expected.MSec), 'expected ' + TimeText(Expected.Hour, Expected.Minute, Expected.Second,
      Expected.MSec)));
end;

{ PluginReadCCD into Image with the host's timer ticking; the image must hold exactly the
  Width x Height cells and nothing else may change. }
procedure ReadOut(Image: TImageBuffer; Width, Height: Integer);
var
  Done: Boolean;
  Fp: TFpState;
  Timer: UINT_PTR;
begin
  ReadoutTicks := 0;
  ReadoutFault := '';
  Timer := SetTimer(0, 0, 20, @ReadoutTimer);
  Done := Plugin.PluginReadCCD(Image.Table, Image.MaxWidth, Image.MaxHeight);
  Fp := ReadFpState;
  KillTimer(0, Timer);
  CheckBooleanCall(Format('PluginReadCCD(table, %d, %d)', [Image.MaxWidth, Image.MaxHeight]), Done, Fp, True);
  Check(ReadoutTicks > 0, 'the host''s timer ticked during the readout');
  Check(ReadoutFault = '', Format('%d ticks ran under the host''s settings, with nested exports answering',
    [ReadoutTicks]), ReadoutFault);
  Check(Image.ReadoutFaults(Width, Height) = '', Format('the readout filled exactly %d x %d cells of the %d x %d table',
    [Width, Height, Image.MaxWidth, Image.MaxHeight]), Image.ReadoutFaults(Width, Height));
end;

procedure CheckFrameLevels(Image: TImageBuffer; Width, Height: Integer; Kind: TFrameKind);
var
  R, C, Hot: Integer;
  Lowest, Highest: Word;
begin
  Lowest := High(Word);
  Highest := 0;
  Hot := 0;
  for R := 0 to Height - 1 do
    for C := 0 to Width - 1 do
    begin
      if Image.Cell(C, R) < Lowest then
        Lowest := Image.Cell(C, R);
      if Image.Cell(C, R) > Highest then
        Highest := Image.Cell(C, R);
      if Image.Cell(C, R) > DarkHighest then
        Inc(Hot);
    end;
  case Kind of
    Dark:
      Check((Lowest >= DarkLowest) and (Hot <= DarkHotShare * Width * Height),
        Format('a dark frame lies at the bias but for its hot pixels: lowest sample %d, %d of %d samples above %d',
          [Lowest, Hot, Width * Height, DarkHighest]),
        Format('expected at least %d, and at most %.0f%% above %d', [DarkLowest, DarkHotShare * 100, DarkHighest]));
    Light, Stars:
      Check(Lowest >= DarkLowest, Format('a light frame lies above the bias: lowest sample %d', [Lowest]),
        Format('expected at least %d', [DarkLowest]));
  end;
  if Kind = Stars then
    Check(Highest >= StarLevel, Format('the full frame shows its stars: highest sample %d', [Highest]),
      Format('expected at least %d', [StarLevel]));
end;

function ReadoutSize(Extent, Binning, Limit: Integer): Integer;
begin
  Result := Extent div Binning;
  if Limit < Result then
    Result := Limit;
end;

procedure RunSessions;
var
  S: TSession;
  Image: TImageBuffer;
  Width, Height: Integer;
begin
  for S in Sessions do
  begin
    Writeln('-- ', S.Name);
    SetUpExposure(S);
    StartExposure(S.Begins);
    Width := ReadoutSize(S.X2 - S.X1 + 1, S.Binning, S.MaxWidth);
    Height := ReadoutSize(S.Y2 - S.Y1 + 1, S.Binning, S.MaxHeight);
    Image := TImageBuffer.Create(S.MaxWidth, S.MaxHeight);
    try
      ReadOut(Image, Width, Height);
      CheckFrameLevels(Image, Width, Height, S.Kind);
    finally
      Image.Free;
    end;
    CheckEnd(S.Ends);
  end;
end;

function MillisecondOfDay(Hour, Minute, Second, MSec: Word): Integer;
begin
  Result := ((Hour * 60 + Minute) * 60 + Second) * 1000 + MSec;
end;

{ A long exposure stopped early: the end is the begin plus the time the driver says was
  exposed, which the host bounds by the time it waited and the time the calls took. }
procedure RunStoppedSession;
const
  Session: TSession = (Name: 'a 30 s exposure stopped after 150 ms';
    X1: 1; Y1: 1; X2: SensorWidth; Y2: SensorHeight; Binning: 2;
    MaxWidth: SensorWidth div 2; MaxHeight: SensorHeight div 2; ShutterClosed: False; Pose: 30.0; Kind: Light;
    Begins: (Year: 2024; Month: 1; Day: 1; Hour: 12; Minute: 0; Second: 0; MSec: 0);
    Ends: (Year: 0; Month: 0; Day: 0; Hour: 0; Minute: 0; Second: 0; MSec: 0));
  Waited = 150;
  { Sleep may come back up to one system timer period early on Windows. }
  EarlyWake = 16;
var
  Frequency, Started, StopCount: Int64;
  Elapsed, Exposed: Integer;
  Stopped: Boolean;
  Fp: TFpState;
  Image: TImageBuffer;
  Year, Month, Day, Hour, Minute, Second, MSec: Word;
begin
  Writeln('-- ', Session.Name);
  SetUpExposure(Session);
  QueryPerformanceFrequency(Frequency);
  QueryPerformanceCounter(Started);
  StartExposure(Session.Begins);
  Sleep(Waited);
  Stopped := Plugin.PluginStopPose();
  Fp := ReadFpState;
  QueryPerformanceCounter(StopCount);
  Elapsed := (StopCount - Started) * 1000 div Frequency;
  CheckBooleanCall('PluginStopPose()', Stopped, Fp, True);
  Plugin.PluginGetCCDDateEnd(Year, Month, Day);
  Fp := ReadFpState;
  CheckCall('PluginGetCCDDateEnd = ' + DateText(Year, Month, Day), Fp,
    Expect((Year = Session.Begins.Year) and (Month = Session.Begins.Month) and (Day = Session.Begins.Day),
      'expected the day it began'));
  Plugin.PluginGetCCDTimeEnd(Hour, Minute, Second, MSec);
  Fp := ReadFpState;
  Exposed := MillisecondOfDay(Hour, Minute, Second, MSec) -
    MillisecondOfDay(Session.Begins.Hour, Session.Begins.Minute, Session.Begins.Second, Session.Begins.MSec);
  { The driver counts whole milliseconds from the start command to the stop command, both
    within the host's measure. }
  CheckCall(Format('PluginGetCCDTimeEnd = %s: %d ms after the begin, %d ms waited, %d ms elapsed',
    [TimeText(Hour, Minute, Second, MSec), Exposed, Waited, Elapsed]), Fp,
    Expect((Exposed >= Waited - EarlyWake) and (Exposed <= Elapsed), 'not the exposure the driver stopped'));
  Image := TImageBuffer.Create(Session.MaxWidth, Session.MaxHeight);
  try
    ReadOut(Image, Session.MaxWidth, Session.MaxHeight);
  finally
    Image.Free;
  end;
end;

{ Takes one frame after a fresh PluginOpen, so that the simulator renders frame number 1 with
  the same noise every time. }
function TakeFirstFrame(X1, Y1, X2, Y2: Integer): TImageBuffer;
const
  Instant: TInstant = (Year: 2010; Month: 10; Day: 10; Hour: 10; Minute: 10; Second: 10; MSec: 10);
var
  S: TSession;
begin
  CheckOpen;
  FillChar(S, SizeOf(S), 0);
  S.X1 := X1; S.Y1 := Y1; S.X2 := X2; S.Y2 := Y2;
  S.Binning := 1;
  S.Pose := 0.1;
  SetUpExposure(S);
  StartExposure(Instant);
  Result := TImageBuffer.Create(X2 - X1 + 1, Y2 - Y1 + 1);
  ReadOut(Result, X2 - X1 + 1, Y2 - Y1 + 1);
end;

{ The same frame read as the full sensor and as a window must agree sample for sample at the
  window's place: rows and columns land where the host expects them, with their bytes in order. }
procedure CheckWindowAgainstFullFrame;
const
  X1 = 101; Y1 = 51; X2 = 300; Y2 = 250;
var
  Full, Window: TImageBuffer;
  R, C, Differ: Integer;
begin
  Writeln('-- a window against the full frame');
  Full := TakeFirstFrame(1, 1, SensorWidth, SensorHeight);
  try
    Window := TakeFirstFrame(X1, Y1, X2, Y2);
    try
      Differ := 0;
      for R := 0 to Y2 - Y1 do
        for C := 0 to X2 - X1 do
          if Window.Cell(C, R) <> Full.Cell(X1 - 1 + C, Y1 - 1 + R) then
            Inc(Differ);
      Check(Differ = 0, Format('the window (%d, %d, %d, %d) holds the full frame''s samples at its place',
        [X1, Y1, X2, Y2]), Format('%d of %d samples differ', [Differ, (X2 - X1 + 1) * (Y2 - Y1 + 1)]));
    finally
      Window.Free;
    end;
  finally
    Full.Free;
  end;
end;

{ The probe itself: a Double export called through a declaration without a result leaves its
  value in ST(0), and the probe must see it, or every stack check above proves nothing. }
procedure CheckProbeSeesAValue;
type
  TWronglyDeclared = procedure; cdecl;
var
  Fp: TFpState;
begin
  TWronglyDeclared(ExportAddress(Plugin, 'PluginGetTemperature'))();
  Fp := ReadFpState;
  SysResetFPU;   { empties the stack the wrong declaration left behind }
  ApplyHostFp(HostSettingsNow);
  Check(Fp.Probed and (Fp.TagWord <> $FFFF), 'the x87 probe sees the value a wrongly declared call leaves',
    'tag word ' + Hex(Fp.TagWord, 4));
end;

const
  Steps: array[0..10] of TStep = (
    (Name: 'the x87 probe'; Run: CheckProbeSeesAValue),
    (Name: 'the answers before PluginOpen'; Run: CheckBeforeOpen),
    (Name: 'the configuration window'; Run: CheckConfigWindow),
    (Name: 'PluginOpen'; Run: CheckOpen),
    (Name: 'the answers after PluginOpen'; Run: CheckAfterOpen),
    (Name: 'the Double setters'; Run: CheckDoubleSetters),
    (Name: 'the binning setters'; Run: CheckBinningCases),
    (Name: 'the exports without a result'; Run: CheckRecordingExports),
    (Name: 'the exposures'; Run: RunSessions),
    (Name: 'the stopped exposure'; Run: RunStoppedSession),
    (Name: 'the window against the full frame'; Run: CheckWindowAgainstFullFrame));

procedure RunHost(const Host: THostFp; const PluginPath: string);
var
  Module: HMODULE;
  Missing: string;
  Fp: TFpState;
  Step: TStep;
begin
  Writeln('== host settings: ', Host.Name);
  RunTag := '[x87 ' + Hex(Host.ControlWord, 4) + '] ';
  HostSettingsNow := Host;
  HostCw := ApplyHostFp(Host);
  HostMxcsr := GetMXCSR;
  Module := LoadPlugin(PluginPath, Plugin, Missing);
  Fp := ReadFpState;
  CheckCall('LoadLibrary(' + PluginPath + ')', Fp, Expect(Module <> 0, 'error ' + IntToStr(GetLastError)));
  if Module = 0 then
    Exit;
  Check(Missing = '', 'all 48 exports found by name', 'missing:' + Missing);
  if Missing = '' then
    for Step in Steps do
      try
        Step.Run();
      except
        FailStep(Step.Name, ExceptObject);
      end;
  FreeLibrary(Module);
  Fp := ReadFpState;
  CheckCall('FreeLibrary', Fp);
end;

procedure WriteSimulatorSettings;
var
  F: TextFile;
begin
  AssignFile(F, HostDir + 'CCD_Driver.ini');
  Rewrite(F);
  Writeln(F, '[Simulator]');
  Writeln(F, 'Name=', CameraName);
  Writeln(F, 'WidthPixels=', SensorWidth);
  Writeln(F, 'HeightPixels=', SensorHeight);
  Writeln(F, 'Seed=', SimulatorSeed);
  CloseFile(F);
end;

var
  PluginPath: string;
  Host: THostFp;
begin
  HostDir := ExtractFilePath(ParamStr(0));
  if ParamCount >= 1 then
    PluginPath := ParamStr(1)
  else
    PluginPath := HostDir + 'PluginOrvantelle.dll';
  WriteSimulatorSettings;
  { Every run starts from the plug-in's defaults, as on a machine where it was never set up. }
  DeleteFile(HostDir + SettingsFile);
  for Host in HostSettings do
    RunHost(Host, PluginPath);
  RunTag := '';
  Writeln(PassedCount, ' passed, ', FailedCount, ' failed');
  if FailedCount > 0 then
    ExitCode := 1;
end.
