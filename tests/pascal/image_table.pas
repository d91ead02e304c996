{ The host's image table, allocated by the host the way a host does: a table of row pointers,
  each row the cells of one image row. Around what the plug-in may write it keeps guards, so
  that a write anywhere else shows: cells before and after every row, rows past the height
  limit, and the table's own entries. }
unit image_table;

{$MODE DELPHI}

interface

uses
  plugin_exports;

const
  Unwritten = $FFFF;   { above the saturation level: no sample the plug-in delivers }
  GuardValue = $A5A5;

type
  TImageBuffer = class
  private
    FMaxWidth, FMaxHeight: Integer;
    FRows: array of PWord;   { each row's allocation, guard cells included }
    FSaved: array of PPixelRow;
    function RowCells: Integer;
    function Stored(Row, Index: Integer): PWord;   { Index counts from the first guard cell }
  public
    Table: PImageTable;   { the address the host hands the plug-in through PluginReadCCD }
    constructor Create(MaxWidth, MaxHeight: Integer);
    destructor Destroy; override;
    function Cell(Column, Row: Integer): Word;   { counted from 0 }
    { What is wrong after a readout of Width x Height cells: '' when exactly those cells hold
      samples (0 to 32767) and nothing else of the table or its guards changed. }
    function ReadoutFaults(Width, Height: Integer): string;
    { Whether nothing at all was written. }
    function Untouched: Boolean;
    property MaxWidth: Integer read FMaxWidth;
    property MaxHeight: Integer read FMaxHeight;
  end;

implementation

uses
  SysUtils;

const
  GuardCells = 8;   { before and after every row }
  GuardRows = 2;    { table entries past the height limit }
  HighestSample = 32767;

constructor TImageBuffer.Create(MaxWidth, MaxHeight: Integer);
var
  R, I: Integer;
begin
  inherited Create;
  FMaxWidth := MaxWidth;
  FMaxHeight := MaxHeight;
  SetLength(FRows, MaxHeight + GuardRows);
  SetLength(FSaved, MaxHeight + GuardRows);
  GetMem(Table, Length(FRows) * SizeOf(PPixelRow));
  for R := 0 to High(FRows) do
  begin
    GetMem(FRows[R], RowCells * SizeOf(Word));
    for I := 0 to RowCells - 1 do
      if (R < MaxHeight) and (I >= GuardCells) and (I < GuardCells + MaxWidth) then
        Stored(R, I)^ := Unwritten
      else
        Stored(R, I)^ := GuardValue;
    Table^[R] := PPixelRow(Stored(R, GuardCells));
    FSaved[R] := Table^[R];
  end;
end;

destructor TImageBuffer.Destroy;
var
  Row: PWord;
begin
  for Row in FRows do
    FreeMem(Row);
  FreeMem(Table);
  inherited;
end;

function TImageBuffer.RowCells: Integer;
begin
  Result := GuardCells + FMaxWidth + GuardCells;
end;

function TImageBuffer.Stored(Row, Index: Integer): PWord;
begin
  Result := PWord(PtrUInt(FRows[Row]) + PtrUInt(Index) * SizeOf(Word));
end;

function TImageBuffer.Cell(Column, Row: Integer): Word;
begin
  Result := Stored(Row, GuardCells + Column)^;
end;

function TImageBuffer.ReadoutFaults(Width, Height: Integer): string;
var
  R, C, Missing, OutOfRange, Stray, Guards, Entries: Integer;
  V: Word;
  Inside: Boolean;
begin
  Missing := 0;
  OutOfRange := 0;
  Stray := 0;
  Guards := 0;
  Entries := 0;
  for R := 0 to High(FRows) do
  begin
    if Table^[R] <> FSaved[R] then
      Inc(Entries);
    for C := -GuardCells to FMaxWidth + GuardCells - 1 do
    begin
      V := Stored(R, GuardCells + C)^;
      if (R >= FMaxHeight) or (C < 0) or (C >= FMaxWidth) then
      begin
        if V <> GuardValue then
          Inc(Guards);
        Continue;
      end;
      Inside := (R < Height) and (C < Width);
      if Inside and (V = Unwritten) then
        Inc(Missing)
      else if Inside and (V > HighestSample) then
        Inc(OutOfRange)
      else if not Inside and (V <> Unwritten) then
        Inc(Stray);
    end;
  end;
  Result := '';
  if Missing > 0 then
    Result := Result + Format(' %d of the %d x %d cells not written;', [Missing, Width, Height]);
  if OutOfRange > 0 then
    Result := Result + Format(' %d cells above %d (bytes not exchanged?);', [OutOfRange, HighestSample]);
  if Stray > 0 then
    Result := Result + Format(' %d cells written outside the %d x %d readout;', [Stray, Width, Height]);
  if Guards > 0 then
    Result := Result + Format(' %d guard cells overwritten;', [Guards]);
  if Entries > 0 then
    Result := Result + Format(' %d entries of the row table changed;', [Entries]);
  Result := Trim(Result);
end;

function TImageBuffer.Untouched: Boolean;
begin
  Result := ReadoutFaults(0, 0) = '';
end;

end.
