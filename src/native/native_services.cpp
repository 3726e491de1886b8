// The software interrupts of native code. A vector the code has set in the
// emulated vector table is taken as the chip would; otherwise the console
// services of DOS (INT 21h) and of the firmware (INT 10h, 16h, 1Ah) work on
// standard input and output, so that the /I and /O options apply to them as
// to _GetChar and Print. No file or device other than the console is offered.
//
// The console is a text stream: a line end read arrives as a carriage return
// (13), as the Enter key gives it; a carriage return written is dropped, so
// that the console's CR LF line end becomes the stream's line end. At the end
// of the input the reading services give the end-of-file character 1Ah, and
// the services that ask whether a key is waiting answer no. Whether a key is
// waiting is answered by waiting for the next character of the stream.
#include "native/native_services.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "startup/console_input.h"
#include "startup/fatal.h"

namespace zvr {

namespace {

constexpr uint8_t kEndOfFile = 0x1A;
constexpr uint16_t kInvalidHandle = 6;  // DOS error code

// The next byte of standard input, or EOF at its end, with standard output
// flushed first when the read may wait (by ReadInputByte), so that what the
// code wrote shows before it waits for a key. A read cut short by the break
// signal acts on the break request, which ends the run.
int ReadConsole() {
  PollBreak();
  return ReadInputByte();
}

// The next key, as the console gives it: a line end as 13.
int ReadKey() {
  const int c = ReadConsole();
  return c == '\n' ? 13 : c;
}

int PeekKey() {
  const int c = ReadConsole();
  if (c == EOF) return EOF;
  std::ungetc(c, stdin);
  return c == '\n' ? 13 : c;
}

void WriteConsole(std::FILE* stream, uint8_t byte) {
  if (byte != 13) std::fputc(byte, stream);
  if (stream == stdout) CheckStandardOutput();
}

uint8_t Low(uint16_t word) { return static_cast<uint8_t>(word & 0xFF); }
uint8_t High(uint16_t word) { return static_cast<uint8_t>(word >> 8); }
void SetLow(Cpu8086& cpu, Reg16 r, uint8_t value) {
  cpu.SetReg(r, static_cast<uint16_t>((cpu.Reg(r) & 0xFF00) | value));
}
void SetHigh(Cpu8086& cpu, Reg16 r, uint8_t value) {
  cpu.SetReg(r, static_cast<uint16_t>((cpu.Reg(r) & 0x00FF) | value << 8));
}
void SetFlag(Cpu8086& cpu, uint16_t flag, bool on) {
  cpu.SetFlags(static_cast<uint16_t>(on ? (cpu.Flags() | flag) : (cpu.Flags() & ~flag)));
}

uint8_t KeyOrEndOfFile(int c) { return c == EOF ? kEndOfFile : static_cast<uint8_t>(c); }

[[noreturn]] void Unsupported(uint8_t vector, uint8_t ah) {
  char message[64];
  std::snprintf(message, sizeof message, "DOSCall8086Function: unsupported interrupt %02Xh, AH=%02Xh",
                static_cast<unsigned>(vector), static_cast<unsigned>(ah));
  FatalError(message);
}

std::tm LocalNow(uint32_t* hundredths) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto sinceSecond = now - std::chrono::system_clock::from_time_t(seconds);
  if (hundredths != nullptr) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
    *hundredths = ms < 0 ? 0u : static_cast<uint32_t>(ms / 10) % 100;
  }
  std::tm local = {};
  localtime_r(&seconds, &local);
  return local;
}

// The vector table entry of interrupt n, as segment:offset.
uint16_t VectorOffset(const Cpu8086& cpu, uint8_t n) { return cpu.ReadWord(0, static_cast<uint16_t>(n * 4u)); }
uint16_t VectorSegment(const Cpu8086& cpu, uint8_t n) {
  return cpu.ReadWord(0, static_cast<uint16_t>(n * 4u + 2));
}

// INT 21h AH=09h: the text at DS:DX up to its '$', within its segment.
void WriteDollarString(Cpu8086& cpu) {
  const uint16_t seg = cpu.Seg(kDS);
  uint16_t off = cpu.Reg(kDX);
  for (uint32_t n = 0; n < 0x10000; ++n, ++off) {
    const uint8_t byte = cpu.ReadByte(Cpu8086::Linear(seg, off));
    if (byte == '$') {
      SetLow(cpu, kAX, '$');
      return;
    }
    WriteConsole(stdout, byte);
  }
  FatalError("DOSCall8086Function: INT 21h, AH=09h: text without its '$' end");
}

// INT 21h AH=3Fh on handle 0: at most CX bytes to DS:DX, up to the end of
// the line; the line end arrives as CR LF when both fit.
uint16_t ReadToBuffer(Cpu8086& cpu) {
  const uint16_t seg = cpu.Seg(kDS);
  const uint16_t start = cpu.Reg(kDX);
  const uint16_t size = cpu.Reg(kCX);
  uint16_t n = 0;
  while (n < size) {
    const int c = ReadConsole();
    if (c == EOF) break;
    if (c == '\n') {
      if (size - n >= 2) {
        cpu.WriteByte(Cpu8086::Linear(seg, static_cast<uint16_t>(start + n++)), 13);
      } else if (n > 0) {
        std::ungetc(c, stdin);  // the next read delivers the line end
        break;
      }
      cpu.WriteByte(Cpu8086::Linear(seg, static_cast<uint16_t>(start + n++)), 10);
      break;
    }
    cpu.WriteByte(Cpu8086::Linear(seg, static_cast<uint16_t>(start + n++)), static_cast<uint8_t>(c));
  }
  return n;
}

bool DosService(Cpu8086& cpu) {
  const uint8_t ah = High(cpu.Reg(kAX));
  const uint8_t al = Low(cpu.Reg(kAX));
  const uint8_t dl = Low(cpu.Reg(kDX));
  switch (ah) {
    case 0x01: {  // read a key, with echo
      const int c = ReadKey();
      if (c != EOF) WriteConsole(stdout, static_cast<uint8_t>(c == 13 ? '\n' : c));
      SetLow(cpu, kAX, KeyOrEndOfFile(c));
      return true;
    }
    case 0x02:  // write DL
      WriteConsole(stdout, dl);
      SetLow(cpu, kAX, dl);
      return true;
    case 0x06:  // direct console: DL = FFh reads (ZF set when none), else writes DL
      if (dl == 0xFF) {
        const int c = ReadKey();
        SetFlag(cpu, kFlagZero, c == EOF);
        SetLow(cpu, kAX, c == EOF ? 0 : static_cast<uint8_t>(c));
      } else {
        WriteConsole(stdout, dl);
        SetLow(cpu, kAX, dl);
      }
      return true;
    case 0x07:  // read a key, without echo
    case 0x08:
      SetLow(cpu, kAX, KeyOrEndOfFile(ReadKey()));
      return true;
    case 0x09:
      WriteDollarString(cpu);
      return true;
    case 0x0B:  // is a key waiting: AL = FFh or 00h
      SetLow(cpu, kAX, PeekKey() == EOF ? 0x00 : 0xFF);
      return true;
    case 0x25:  // set the vector of interrupt AL to DS:DX
      cpu.WriteWord(0, static_cast<uint16_t>(al * 4u), cpu.Reg(kDX));
      cpu.WriteWord(0, static_cast<uint16_t>(al * 4u + 2), cpu.Seg(kDS));
      return true;
    case 0x2A: {  // date: CX year, DH month, DL day, AL day of the week
      const std::tm now = LocalNow(nullptr);
      cpu.SetReg(kCX, static_cast<uint16_t>(now.tm_year + 1900));
      SetHigh(cpu, kDX, static_cast<uint8_t>(now.tm_mon + 1));
      SetLow(cpu, kDX, static_cast<uint8_t>(now.tm_mday));
      SetLow(cpu, kAX, static_cast<uint8_t>(now.tm_wday));
      return true;
    }
    case 0x2C: {  // time: CH hours, CL minutes, DH seconds, DL hundredths
      uint32_t hundredths = 0;
      const std::tm now = LocalNow(&hundredths);
      SetHigh(cpu, kCX, static_cast<uint8_t>(now.tm_hour));
      SetLow(cpu, kCX, static_cast<uint8_t>(now.tm_min));
      SetHigh(cpu, kDX, static_cast<uint8_t>(now.tm_sec > 59 ? 59 : now.tm_sec));
      SetLow(cpu, kDX, static_cast<uint8_t>(hundredths));
      return true;
    }
    case 0x30:  // version 5.0; no OEM number, no serial number
      cpu.SetReg(kAX, 0x0005);
      cpu.SetReg(kBX, 0);
      cpu.SetReg(kCX, 0);
      return true;
    case 0x35:  // the vector of interrupt AL in ES:BX
      cpu.SetReg(kBX, VectorOffset(cpu, al));
      cpu.SetSeg(kES, VectorSegment(cpu, al));
      return true;
    case 0x3F:  // read from handle BX: only 0, standard input
    case 0x40:  // write to handle BX: only 1 and 2, standard output and error
    {
      const uint16_t handle = cpu.Reg(kBX);
      if (ah == 0x3F && handle == 0) {
        cpu.SetReg(kAX, ReadToBuffer(cpu));
      } else if (ah == 0x40 && (handle == 1 || handle == 2)) {
        std::FILE* stream = handle == 1 ? stdout : stderr;
        const uint16_t seg = cpu.Seg(kDS);
        const uint16_t start = cpu.Reg(kDX);
        for (uint16_t i = 0; i < cpu.Reg(kCX); ++i) {
          WriteConsole(stream, cpu.ReadByte(Cpu8086::Linear(seg, static_cast<uint16_t>(start + i))));
        }
        cpu.SetReg(kAX, cpu.Reg(kCX));
      } else {
        // No other file is open.
        cpu.SetReg(kAX, kInvalidHandle);
        SetFlag(cpu, kFlagCarry, true);
        return true;
      }
      SetFlag(cpu, kFlagCarry, false);
      return true;
    }
    default: return false;
  }
}

bool VideoService(Cpu8086& cpu) {
  if (High(cpu.Reg(kAX)) != 0x0E) return false;  // teletype output of AL
  WriteConsole(stdout, Low(cpu.Reg(kAX)));
  return true;
}

bool KeyboardService(Cpu8086& cpu) {
  switch (High(cpu.Reg(kAX))) {
    case 0x00:  // wait for a key: AL its character, AH no scan code
      cpu.SetReg(kAX, KeyOrEndOfFile(ReadKey()));
      return true;
    case 0x01: {  // is a key waiting: ZF clear and AX the key, or ZF set
      const int c = PeekKey();
      SetFlag(cpu, kFlagZero, c == EOF);
      if (c != EOF) cpu.SetReg(kAX, static_cast<uint8_t>(c));
      return true;
    }
    default: return false;
  }
}

bool ClockService(Cpu8086& cpu) {
  if (High(cpu.Reg(kAX)) != 0x00) return false;
  // Ticks of the 18.2 Hz timer since midnight in CX:DX; AL: no midnight passed.
  uint32_t hundredths = 0;
  const std::tm now = LocalNow(&hundredths);
  const uint64_t centiseconds =
      ((uint64_t(now.tm_hour) * 60 + uint64_t(now.tm_min)) * 60 + uint64_t(now.tm_sec)) * 100 + hundredths;
  const uint32_t ticks = static_cast<uint32_t>(centiseconds * 1193180 / 6553600);
  cpu.SetReg(kCX, static_cast<uint16_t>(ticks >> 16));
  cpu.SetReg(kDX, static_cast<uint16_t>(ticks & 0xFFFF));
  SetLow(cpu, kAX, 0);
  return true;
}

}  // namespace

Cpu8086InterruptAction ServiceNativeInterrupt(Cpu8086& cpu, uint8_t vector) {
  if (VectorOffset(cpu, vector) != 0 || VectorSegment(cpu, vector) != 0) return Cpu8086InterruptAction::kTakeVector;
  PollBreak();
  bool serviced = false;
  switch (vector) {
    case 0x21: serviced = DosService(cpu); break;
    case 0x10: serviced = VideoService(cpu); break;
    case 0x16: serviced = KeyboardService(cpu); break;
    case 0x1A: serviced = ClockService(cpu); break;
    default: break;
  }
  if (!serviced) Unsupported(vector, High(cpu.Reg(kAX)));
  return Cpu8086InterruptAction::kServiced;
}

}  // namespace zvr
