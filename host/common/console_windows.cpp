// The console and the end "signals" on Windows: what console.cpp does with
// POSIX signals, termios and poll, done with the console's control handler,
// console modes and Windows' handles. Ctrl-C and Ctrl-Break (and the console
// closed, the user logging off, the system shutting down) are end signals:
// the program ends in order and then exits with STATUS_CONTROL_C_EXIT, as a
// program Ctrl-C stops does; a second one ends it at once. The handler runs
// on a thread of its own, which Windows starts for it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "host/common/console.h"
#include "host/common/windows_text.h"

namespace host {

namespace {

// The end signals' numbers, as the C runtime names them.
constexpr int kCtrlC = SIGINT;
constexpr int kCtrlBreak = SIGBREAK;
constexpr int kConsoleClosed = SIGTERM;         // the console closed, a log-off, a shutdown
constexpr DWORD kStoppedStatus = 0xC000013AUL;  // STATUS_CONTROL_C_EXIT

std::atomic<int> endSignal{0};
std::atomic<unsigned long long> endSignalMilliseconds{0};
constexpr unsigned long long kSameDeliveryMilliseconds = 250;

// While files are swapped (EndSignalsHeld), a kill at once waits.
std::atomic<int> killsHeld{0};
std::atomic<int> heldKill{0};

// What a kill at once puts right: consoles whose input mode was changed,
// and temporary files.
struct TerminalSlot {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD mode = 0;
    std::string closing;
};
constexpr int kTerminalSlots = 4;
constexpr int kTemporarySlots = 16;
SRWLOCK registry = SRWLOCK_INIT;
struct RegistryLock {
    RegistryLock() { AcquireSRWLockExclusive(&registry); }
    ~RegistryLock() { ReleaseSRWLockExclusive(&registry); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};
TerminalSlot terminalSlots[kTerminalSlots];
bool terminalUsed[kTerminalSlots] = {};
std::wstring temporaryPaths[kTemporarySlots];
bool temporaryUsed[kTemporarySlots] = {};

int textDescriptor = 1;
DWORD inputError = 0;
bool closedAtStart[3] = {};
std::atomic<bool> textLineOpen{false};

constexpr DWORD kMessageMilliseconds = 500;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// All of `bytes` to `handle`: as text to a console (UTF-16), as bytes to
// anything else. False when a write failed.
bool writeHandle(HANDLE handle, std::string_view bytes) {
    if (isConsole(handle)) {
        const std::wstring text = wideText(bytes);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 4096));
            if (!WriteConsoleW(handle, text.data() + done, piece, &written, nullptr) || written == 0) return false;
            done += written;
        }
        return true;
    }
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!WriteFile(handle, bytes.data(), piece, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// A message written on a thread of its own, given up after `milliseconds`
// when standard error takes nothing (a full pipe nobody reads).
struct MessageWrite {
    HANDLE handle;
    std::string bytes;
};
DWORD WINAPI writeMessageThread(void* data) {
    auto* message = static_cast<MessageWrite*>(data);
    writeHandle(message->handle, message->bytes);
    return 0;
}
void writeWithin(std::string_view bytes, DWORD milliseconds) {
    auto* message = new MessageWrite{handleOf(2), std::string(bytes)};
    HANDLE thread = CreateThread(nullptr, 0, writeMessageThread, message, 0, nullptr);
    if (thread == nullptr) {
        writeHandle(message->handle, message->bytes);
        delete message;
        return;
    }
    if (WaitForSingleObject(thread, milliseconds) != WAIT_OBJECT_0) {
        CancelSynchronousIo(thread);
        WaitForSingleObject(thread, milliseconds);
    }
    if (WaitForSingleObject(thread, 0) == WAIT_OBJECT_0) delete message;  // else the thread still holds it
    CloseHandle(thread);
}

const char* stoppedAtOnceLine(int signal) {
    switch (signal) {
        case kCtrlC: return "cartoon: stopped at once by Ctrl-C\n";
        case kCtrlBreak: return "cartoon: stopped at once by Ctrl-Break\n";
        case kConsoleClosed: return "cartoon: stopped at once by the console closing\n";
        default: return "cartoon: stopped at once\n";
    }
}

// The consoles put back and the temporary files removed, `line` said, and
// the process ended at once, whatever its other threads are doing.
[[noreturn]] void putRightAndDie(const char* line, DWORD status) {
    {
        const RegistryLock lock;
        for (int slot = kTerminalSlots - 1; slot >= 0; --slot) {
            if (!terminalUsed[slot]) continue;
            if (!terminalSlots[slot].closing.empty()) writeHandle(handleOf(1), terminalSlots[slot].closing);
            SetConsoleMode(terminalSlots[slot].handle, terminalSlots[slot].mode);
        }
        for (int slot = 0; slot < kTemporarySlots; ++slot)
            if (temporaryUsed[slot]) DeleteFileW(temporaryPaths[slot].c_str());
    }
    std::string text = textLineOpen && isConsole(handleOf(2)) ? "\n" : "";
    text += line;
    writeWithin(text, kMessageMilliseconds);
    TerminateProcess(GetCurrentProcess(), status);
    std::abort();
}

void dieAtOnce(int signal) {
    heldKill = signal;
    if (killsHeld > 0) return;  // whoever holds it kills when done
    putRightAndDie(stoppedAtOnceLine(signal), kStoppedStatus);
}

BOOL WINAPI noteControlEvent(DWORD event) {
    const int signal = event == CTRL_C_EVENT ? kCtrlC : event == CTRL_BREAK_EVENT ? kCtrlBreak : kConsoleClosed;
    const unsigned long long now = GetTickCount64();
    int none = 0;
    if (endSignal.compare_exchange_strong(none, signal)) {
        endSignalMilliseconds = now;
    } else if (signal != endSignal || now - endSignalMilliseconds > kSameDeliveryMilliseconds) {
        dieAtOnce(signal);
    }
    // When the console closes, Windows ends the program as soon as this
    // returns: the orderly end is given the few seconds Windows allows.
    if (signal == kConsoleClosed) Sleep(4500);
    return TRUE;
}

[[noreturn]] void endAtUncaughtException() {
    const char* what = "an unexpected error";
    static char line[256];
    try {
        if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
        what = "running out of memory";
    } catch (...) {}
    std::snprintf(line, sizeof line, "cartoon: stopped at once by %s\n", what);
    putRightAndDie(line, 3);  // abort()'s status on Windows
}

}  // namespace

std::wstring wideText(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string utf8Text(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                            nullptr);
    return text;
}

std::string windowsErrorText(unsigned long code) {
    wchar_t* said = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  reinterpret_cast<wchar_t*>(&said), 0, nullptr);
    if (length == 0)  // no English text on this system: the system's own language
        length = FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&said), 0, nullptr);
    std::string text = length > 0 && said ? utf8Text(std::wstring_view(said, length)) : "";
    if (said) LocalFree(said);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "Windows error " + std::to_string(code) : text;
}

ProgramArguments::ProgramArguments(int argc, char** argv) {
    // Windows holds the command line as UTF-16; argv has it in the code page.
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) texts_.push_back(utf8Text(wide[i]));
        LocalFree(wide);
    } else {
        texts_.assign(argv, argv + argc);
    }
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

void secureStandardHandles() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        closedAtStart[fd] = true;
        const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd) {
            _dup2(opened, fd);
            _close(opened);
        }
    }
    // Bytes are bytes: no line ends changed, no Ctrl-Z taken for the end.
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
}

void installEndSignals() {
    SetConsoleCtrlHandler(noteControlEvent, TRUE);
    std::set_terminate(endAtUncaughtException);
}

bool standardHandleWasClosed(int fd) { return fd >= 0 && fd <= 2 && closedAtStart[fd]; }

EndSignalsHeld::EndSignalsHeld() { ++killsHeld; }

EndSignalsHeld::~EndSignalsHeld() {
    if (--killsHeld > 0) return;
    if (const int signal = heldKill; signal != 0) putRightAndDie(stoppedAtOnceLine(signal), kStoppedStatus);
}

void writeMessage(std::string_view text) {
    if (text.empty()) return;
    std::string line;
    if (textLineOpen && isConsole(handleOf(2)) && isConsole(handleOf(textDescriptor))) line += '\n';
    // What came from outside may hold control bytes: they are shown, never sent.
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            static const char kDigits[] = "0123456789abcdef";
            line += "\\x";
            line += kDigits[byte >> 4];
            line += kDigits[byte & 15];
        } else {
            line += c;
        }
    }
    writeWithin(line, kMessageMilliseconds);
}

bool endSignalled() { return endSignal != 0; }
int endSignalNumber() { return endSignal; }

std::string signalName(int signal) {
    switch (signal) {
        case kCtrlC: return "Ctrl-C";
        case kCtrlBreak: return "Ctrl-Break";
        case kConsoleClosed: return "the console closing";
        default: return "signal " + std::to_string(signal);
    }
}

void dieOfEndSignal() {
    if (endSignal == 0) return;
    std::fflush(nullptr);
    ExitProcess(kStoppedStatus);
}

TerminalRestoreNote::TerminalRestoreNote(int fd, const TerminalSettings& settings) {
    const RegistryLock lock;
    for (int slot = 0; slot < kTerminalSlots; ++slot) {
        if (terminalUsed[slot]) continue;
        terminalSlots[slot] = TerminalSlot{handleOf(fd), settings, ""};
        terminalUsed[slot] = true;
        slot_ = slot;
        return;
    }
}

TerminalRestoreNote::~TerminalRestoreNote() {
    if (slot_ < 0) return;
    const RegistryLock lock;
    terminalUsed[slot_] = false;
}

void TerminalRestoreNote::setClosingBytes(std::string_view bytes) {
    if (slot_ < 0) return;
    const RegistryLock lock;
    terminalSlots[slot_].closing.assign(bytes.substr(0, 128));
}

TemporaryFileNote::TemporaryFileNote(const std::string& path) {
    const RegistryLock lock;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (temporaryUsed[slot]) continue;
        temporaryPaths[slot] = wideText(path);
        temporaryUsed[slot] = true;
        slot_ = slot;
        return;
    }
}

TemporaryFileNote::~TemporaryFileNote() {
    if (slot_ < 0) return;
    const RegistryLock lock;
    temporaryUsed[slot_] = false;
}

bool standardInputIsTerminal() { return isConsole(handleOf(0)); }
bool standardOutputIsTerminal() { return isConsole(handleOf(textDescriptor)); }

namespace {

// A pipe cannot be asked whether a byte waits in it on every system (wine's
// pipes cannot), so a thread of its own reads it as the bytes come, and the
// polls take them from here.
struct PipeReader {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE arrived = CONDITION_VARIABLE_INIT;
    std::string bytes;
    std::size_t taken = 0;
    bool ended = false;
    DWORD error = 0;
    bool started = false;
    bool firstReadDone = false;
};
// How long the first poll waits for what the pipe already holds.
constexpr DWORD kFirstReadMilliseconds = 200;
PipeReader pipeReader;

DWORD WINAPI readPipe(void*) {
    HANDLE input = handleOf(0);
    for (;;) {
        char piece[256];
        DWORD read = 0;
        const bool ok = ReadFile(input, piece, sizeof piece, &read, nullptr) != 0;
        const DWORD error = ok ? 0 : GetLastError();
        AcquireSRWLockExclusive(&pipeReader.lock);
        if (ok && read > 0) {
            pipeReader.bytes.append(piece, read);
        } else {
            pipeReader.ended = true;
            if (!ok && error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) pipeReader.error = error;
        }
        pipeReader.firstReadDone = true;
        const bool ended = pipeReader.ended;
        ReleaseSRWLockExclusive(&pipeReader.lock);
        WakeAllConditionVariable(&pipeReader.arrived);
        if (ended) return 0;
    }
}

int readPipeByte(bool wait) {
    AcquireSRWLockExclusive(&pipeReader.lock);
    if (!pipeReader.started) {
        pipeReader.started = true;
        if (HANDLE thread = CreateThread(nullptr, 0, readPipe, nullptr, 0, nullptr)) {
            CloseHandle(thread);
            // What the pipe held before the program looked is there at the
            // first poll, as a poll of the pipe itself would find it; an
            // empty pipe is waited for only briefly.
            const unsigned long long until = GetTickCount64() + kFirstReadMilliseconds;
            while (!pipeReader.firstReadDone && GetTickCount64() < until)
                SleepConditionVariableSRW(&pipeReader.arrived, &pipeReader.lock, 10, 0);
        } else {
            pipeReader.ended = true;
            pipeReader.error = GetLastError();
        }
    }
    int result = kNoByteWaiting;
    for (;;) {
        if (pipeReader.taken < pipeReader.bytes.size()) {
            result = static_cast<unsigned char>(pipeReader.bytes[pipeReader.taken++]);
            break;
        }
        if (pipeReader.ended) {
            inputError = pipeReader.error;
            result = -1;
            break;
        }
        if (!wait) break;
        if (endSignalled()) {
            result = -1;  // the orderly end follows
            break;
        }
        SleepConditionVariableSRW(&pipeReader.arrived, &pipeReader.lock, 50, 0);
    }
    ReleaseSRWLockExclusive(&pipeReader.lock);
    return result;
}

// One byte, or -1 (end or error), or kNoByteWaiting if `wait` is false. A
// pipe through its reader; a console's typed lines are read only when
// waiting (a console has no bytes until Enter); a file at once.
int readByte(bool wait) {
    HANDLE input = handleOf(0);
    if (endSignalled()) return -1;  // the orderly end follows
    if (GetFileType(input) == FILE_TYPE_PIPE) return readPipeByte(wait);
    if (isConsole(input) && !wait) return kNoByteWaiting;
    unsigned char byte = 0;
    DWORD read = 0;
    if (ReadFile(input, &byte, 1, &read, nullptr)) return read == 1 ? byte : -1;
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return -1;
    inputError = error;
    return -1;
}

}  // namespace

int readStandardInputByte() { return readByte(true); }
int readStandardInputByteIfWaiting() { return readByte(false); }
std::string standardInputError() { return inputError == 0 ? std::string() : windowsErrorText(inputError); }

void writeStandardOutput(std::string_view bytes) {
    if (!bytes.empty()) textLineOpen = bytes.back() != '\n';
    writeHandle(handleOf(textDescriptor), bytes);  // a failed write of the program's text goes unnoticed
}

void moveTextOutputToStandardError() { textDescriptor = 2; }

TerminalKeys::TerminalKeys() {
    HANDLE input = handleOf(0);
    if (!isConsole(input) || !GetConsoleMode(input, &saved_)) return;
    restore_.emplace(0, saved_);
    // Keys one at a time, not echoed; Ctrl-C still signals.
    SetConsoleMode(input,
                   (saved_ & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT);
    FlushConsoleInputBuffer(input);
    active_ = true;
}

TerminalKeys::~TerminalKeys() {
    if (!active_) return;
    SetConsoleMode(handleOf(0), saved_);
}

bool TerminalKeys::keyTyped(int milliseconds) {
    if (!active_) return false;
    HANDLE input = handleOf(0);
    const unsigned long long deadline = GetTickCount64() + static_cast<unsigned long long>(std::max(milliseconds, 0));
    for (;;) {
        const unsigned long long now = GetTickCount64();
        const DWORD left = milliseconds < 0 ? INFINITE : now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        if (WaitForSingleObject(input, left) != WAIT_OBJECT_0) return false;
        INPUT_RECORD record{};
        DWORD read = 0;
        // A console that is gone ends the wait as a key does.
        if (!ReadConsoleInputW(input, &record, 1, &read)) return true;
        if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            // A key that types something, or a key of its own (an arrow): not a
            // modifier or a lock alone.
            switch (record.Event.KeyEvent.wVirtualKeyCode) {
                case VK_SHIFT:
                case VK_CONTROL:
                case VK_MENU:
                case VK_CAPITAL:
                case VK_NUMLOCK:
                case VK_SCROLL:
                case VK_LWIN:
                case VK_RWIN: break;
                default: return true;
            }
        }
        if (endSignalled()) return false;
    }
}

void waitForTerminalKey() {
    TerminalKeys terminal;
    while (terminal.active() && !endSignalled() && !terminal.keyTyped(100)) {}
}

}  // namespace host
