{ The floating-point state the host finds when an export returns: the x87 control word, status
  word and tag word, and MXCSR.

  Pascal has Get8087CW and GetMXCSR but nothing that reads the x87 tag word, which is what
  tells whether the x87 register stack is empty. Without assembly the host gets it from
  Windows: a breakpoint exception (DebugBreak) hands a vectored exception handler the thread's
  context, floating-point save area included, exactly as it stood at the breakpoint; the
  handler copies the three words and resumes after the breakpoint instruction, and the
  context's restore gives the x87 state back unchanged.

  The caller reads the state right after the export returns, before any floating-point
  arithmetic of its own (storing a Double result pops it first, which is what a host does). }
unit fp_state;

{$MODE DELPHI}

interface

type
  THostFp = record
    ControlWord: Word;   { as written; the reserved bit 6 reads back as 1 }
    Mxcsr: DWord;
    Name: string;
  end;

  TFpState = record
    ControlWord: Word;   { Get8087CW }
    SavedControlWord: Word;   { from the save area, a cross-check of the probe }
    StatusWord: Word;
    TagWord: Word;     { two bits per register, 11 = empty }
    Mxcsr: DWord;
    Probed: Boolean;   { false when the breakpoint did not reach the handler }
  end;

function ReadFpState: TFpState;

{ Puts the host's settings in force and returns the control word as the processor reads it
  back, which is what every later comparison expects. }
function ApplyHostFp(const Host: THostFp): Word;

{ What is wrong with State for a host whose settings are Expected (the read-back control word
  and MXCSR): '' when it is as the host left it, with an empty register stack and no pending
  exception that the host's next x87 instruction would raise. }
function FpFaults(const State: TFpState; ExpectedCw: Word; ExpectedMxcsr: DWord): string;

function Hex(Value: DWord; Digits: Integer): string;

implementation

uses
  Windows, SysUtils;

const
  X87StackEmpty = $FFFF;
  X87ExceptionFlags = $3F;

function AddVectoredExceptionHandler(First: ULONG; Handler: Pointer): Pointer; stdcall;
  external 'kernel32.dll';

var
  Probing: Boolean;
  Probed: FLOATING_SAVE_AREA;
  ProbeHit: Boolean;

function ProbeHandler(Pointers: PEXCEPTION_POINTERS): Longint; stdcall;
begin
  Result := EXCEPTION_CONTINUE_SEARCH;
  if not Probing or (Pointers^.ExceptionRecord^.ExceptionCode <> EXCEPTION_BREAKPOINT) then
    Exit;
  Probing := False;
  Probed := Pointers^.ContextRecord^.FloatSave;
  ProbeHit := True;
  { The breakpoint instruction is one byte; systems differ in whether Eip already points past
    it, the exception address never does. }
  Pointers^.ContextRecord^.Eip := DWord(Pointers^.ExceptionRecord^.ExceptionAddress) + 1;
  Result := EXCEPTION_CONTINUE_EXECUTION;
end;

function ReadFpState: TFpState;
begin
  Result.ControlWord := Get8087CW;
  ProbeHit := False;
  Probing := True;
  DebugBreak;
  Probing := False;
  Result.Probed := ProbeHit;
  Result.SavedControlWord := Word(Probed.ControlWord);
  Result.StatusWord := Word(Probed.StatusWord);
  Result.TagWord := Word(Probed.TagWord);
  Result.Mxcsr := GetMXCSR;
end;

function ApplyHostFp(const Host: THostFp): Word;
begin
  Set8087CW(Host.ControlWord);
  SetMXCSR(Host.Mxcsr);
  Result := Get8087CW;
end;

function Hex(Value: DWord; Digits: Integer): string;
begin
  Result := '0x' + IntToHex(Value, Digits);
end;

function UsedRegisters(TagWord: Word): Integer;
var
  I: Integer;
begin
  Result := 0;
  for I := 0 to 7 do
    if (TagWord shr (2 * I)) and 3 <> 3 then
      Inc(Result);
end;

function FpFaults(const State: TFpState; ExpectedCw: Word; ExpectedMxcsr: DWord): string;
var
  Pending: Word;

  procedure Add(const Fault: string);
  begin
    if Result <> '' then
      Result := Result + '; ';
    Result := Result + Fault;
  end;

begin
  Result := '';
  if not State.Probed then
    Exit('the x87 state could not be read (no breakpoint exception reached the probe)');
  if State.ControlWord <> ExpectedCw then
    Add('x87 control word (Get8087CW) ' + Hex(State.ControlWord, 4) + ', the host''s is ' + Hex(ExpectedCw, 4));
  if State.SavedControlWord <> State.ControlWord then
    Add('the saved control word ' + Hex(State.SavedControlWord, 4) + ' differs from Get8087CW''s');
  if State.Mxcsr <> ExpectedMxcsr then
    Add('MXCSR ' + Hex(State.Mxcsr, 8) + ', the host''s is ' + Hex(ExpectedMxcsr, 8));
  if State.TagWord <> X87StackEmpty then
    Add(Format('x87 stack holds %d value(s) (tag word %s)', [UsedRegisters(State.TagWord), Hex(State.TagWord, 4)]));
  Pending := State.StatusWord and X87ExceptionFlags and not (ExpectedCw and X87ExceptionFlags);
  if Pending <> 0 then
    Add('x87 exception flags ' + Hex(Pending, 2) + ' pending, unmasked by the host (status word ' +
      Hex(State.StatusWord, 4) + ')');
end;

initialization
  AddVectoredExceptionHandler(1, @ProbeHandler);
end.
