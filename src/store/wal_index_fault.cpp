#include "store/wal_index_fault.h"

#include "common/log_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Everything below runs in a signal handler: open, read, write, close, sigaction, raise and
// _exit only; no allocation, no lock, no locale.

namespace {

struct sigaction g_previous;

// How the kernel marks a mapped file that was removed.
constexpr const char* kRemoved = " (deleted)";

void WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

void WriteAll(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

bool EndsWith(const char* text, size_t length, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return length >= n && std::memcmp(text + length - n, suffix, n) == 0;
}

uintptr_t ParseHex(const char* text, size_t length, size_t& at)
{
    uintptr_t value = 0;
    for (; at < length; ++at) {
        const char c = text[at];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value * 16 + uintptr_t(digit);
    }
    return value;
}

// A line of /proc/self/maps: "start-end perms offset device inode   path".
bool MapsIndexAt(const char* line, size_t length, uintptr_t address)
{
    size_t at = 0;
    const uintptr_t start = ParseHex(line, length, at);
    if (at >= length || line[at] != '-')
        return false;
    ++at;
    const uintptr_t end = ParseHex(line, length, at);
    if (address < start || address >= end)
        return false;
    if (EndsWith(line, length, kRemoved))
        length -= std::strlen(kRemoved);
    return EndsWith(line, length, "-shm");
}

// Whether `address` lies in a mapping of a "-shm" file; its line goes to `found`.
bool InIndexMapping(uintptr_t address, char (&found)[4352], size_t& foundLength)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    size_t length = 0;
    bool overlong = false;
    bool hit = false;
    while (!hit) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !hit; ++i) {
            if (chunk[i] != '\n') {
                if (length < sizeof found)
                    found[length++] = chunk[i];
                else
                    overlong = true;
                continue;
            }
            hit = !overlong && MapsIndexAt(found, length, address);
            if (!hit)
                length = 0;
            overlong = false;
        }
    }
    ::close(fd);
    foundLength = hit ? length : 0;
    return hit;
}

void OnBusError(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    char line[4352];
    size_t lineLength = 0;
    // A fault (si_code > 0), not a signal someone sent.
    if (info && info->si_code > 0 && InIndexMapping(reinterpret_cast<uintptr_t>(info->si_addr), line, lineLength)) {
        const char* file = static_cast<const char*>(std::memchr(line, '/', lineLength));
        size_t fileLength = file ? lineLength - size_t(file - line) : 0;
        if (EndsWith(line, lineLength, kRemoved))
            fileLength -= std::strlen(kRemoved);
        const auto say = [&](int fd) {
            WriteAll(fd, "数据库的索引文件 ");
            WriteAll(fd, file ? file : "-shm", file ? fileLength : 4);
            WriteAll(fd, " 在使用中变得不可用（磁盘变为只读，或文件被截短），本软件已停止运行，以免损坏数据。"
                         "已发出但还没有记录的短信，下次启动时会记为“未知”。请检查磁盘，然后重新启动本软件。\n");
        };
        say(STDERR_FILENO);
        if (const char* log = LogFile::signalSafePath()) {
            const int fd = ::open(log, O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                WriteAll(fd, "F quillo.store.database: ");
                say(fd);
                ::close(fd);
            }
        }
        ::_exit(kWalIndexLostExitCode);
    }
    // Any other bus error: the action there was before. A fault comes again when the handler
    // returns; a sent signal is raised again (it stays blocked until then).
    ::sigaction(SIGBUS, &g_previous, nullptr);
    if (!info || info->si_code <= 0)
        ::raise(signal);
    errno = savedErrno;
}

} // namespace

void InstallWalIndexFaultHandler()
{
    static const bool installed = [] {
        struct sigaction action = {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &g_previous) == 0;
    }();
    (void)installed;
}
