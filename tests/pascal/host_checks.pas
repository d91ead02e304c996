{ The host's report: one line per check ("ok" or "FAIL", what was checked, and on failure what
  was found), a closing "N passed, M failed", and the floating-point state that every export
  must hand back: the host's own settings, an empty x87 stack, no pending exception. }
unit host_checks;

{$MODE DELPHI}

interface

uses
  fp_state;

{ The settings in force for the host now (control word as read back), set by each run. }
var
  HostCw: Word;
  HostMxcsr: DWord;
  RunTag: string;   { names the host settings on every line }

procedure Check(Ok: Boolean; const What: string; const Detail: string = '');

{ One export call: its result (Fault is '' when it was right) and the floating-point state read
  right after it returned. }
procedure CheckCall(const Call: string; const Fp: TFpState; const Fault: string = '');

{ A step that an exception ended: its name, what was raised, and the check it followed. }
procedure FailStep(const Step: string; E: TObject);

function PassedCount: Integer;
function FailedCount: Integer;

function BoolText(Value: Boolean): string;
{ Exact comparison of two Doubles, NaNs and signed zeros included, with no x87 arithmetic:
  an ordered comparison with a NaN would raise under the host's unmasked control word. }
function SameDouble(A, B: Double): Boolean;
{ A Double as text, formatted under a control word of its own so that the host's precision and
  rounding do not change the digits. }
function DoubleText(Value: Double): string;
{ What is wrong with a Boolean result: '' when its byte is the expected 0 or 1. }
function BooleanFault(Actual, Expected: Boolean): string;

implementation

uses
  SysUtils;

var
  Passed, Failed: Integer;
  LastCheck: string;

procedure Check(Ok: Boolean; const What: string; const Detail: string);
begin
  LastCheck := What;
  if Ok then
  begin
    Inc(Passed);
    Writeln('ok   ', RunTag, What);
  end
  else
  begin
    Inc(Failed);
    if Detail = '' then
      Writeln('FAIL ', RunTag, What)
    else
      Writeln('FAIL ', RunTag, What, ': ', Detail);
  end;
  Flush(Output);   { the lines so far survive a crash of the plug-in }
end;

procedure CheckCall(const Call: string; const Fp: TFpState; const Fault: string);
var
  All, FpFault: string;
begin
  FpFault := FpFaults(Fp, HostCw, HostMxcsr);
  All := Fault;
  if (All <> '') and (FpFault <> '') then
    All := All + '; ';
  Check((Fault = '') and (FpFault = ''), Call, All + FpFault);
end;

procedure FailStep(const Step: string; E: TObject);
var
  After: string;
begin
  After := ' (the last check before it: ' + LastCheck + ')';
  if E is Exception then
    Check(False, Step, 'ended by ' + E.ClassName + ': ' + Exception(E).Message + After)
  else
    Check(False, Step, 'ended by an exception' + After);
end;

function PassedCount: Integer;
begin
  Result := Passed;
end;

function FailedCount: Integer;
begin
  Result := Failed;
end;

function BoolText(Value: Boolean): string;
begin
  if Ord(Value) = 0 then
    Result := 'false'
  else if Ord(Value) = 1 then
    Result := 'true'
  else
    Result := 'byte ' + IntToStr(Ord(Value));
end;

function SameDouble(A, B: Double): Boolean;
begin
  Result := PInt64(@A)^ = PInt64(@B)^;
end;

function DoubleText(Value: Double): string;
var
  Saved: Word;
begin
  Saved := Get8087CW;
  Set8087CW($137F);   { all masked, 64-bit precision, to nearest }
  Result := FloatToStr(Value) + ' (' + IntToHex(PInt64(@Value)^, 16) + ')';
  Set8087CW(Saved);
end;

function BooleanFault(Actual, Expected: Boolean): string;
begin
  if Ord(Actual) = Ord(Expected) then
    Result := ''
  else
    Result := 'expected ' + BoolText(Expected);
end;

end.
