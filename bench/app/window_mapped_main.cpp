// window-mapped: starts a program and times it from the fork until the X server maps its first
// top-level window, then reads the process's resident memory at that moment. The program is
// measured whole - loading, start-up, first paint request - as a user waits for it.
//
//   window-mapped [--runs N] -- PROGRAM [ARGS...]
//
// Needs $DISPLAY (an Xvfb will do: no window manager, so mapping is not delayed by one).

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Sample
{
    double seconds = 0;
    long rssKiB = 0;
    long peakKiB = 0;
};

long StatusField(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    return -1;
}

xcb_atom_t Atom(xcb_connection_t* x, const char* name)
{
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

// The window's _NET_WM_PID, or -1: other clients' windows are not ours to time.
long WindowPid(xcb_connection_t* x, xcb_window_t window, xcb_atom_t netWmPid)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long pid = -1;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = long(*static_cast<const std::uint32_t*>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
}

bool RunOnce(char** program, Sample& sample)
{
    // The server may still be taking down the last run's connections: a few tries.
    xcb_connection_t* x = nullptr;
    for (int attempt = 0; attempt < 20; ++attempt) {
        x = xcb_connect(nullptr, nullptr);
        if (!xcb_connection_has_error(x))
            break;
        std::fprintf(stderr, "window-mapped: X connection error %d\n", xcb_connection_has_error(x));
        xcb_disconnect(x);
        x = nullptr;
        usleep(100 * 1000);
    }
    if (!x) {
        std::fprintf(stderr, "window-mapped: no X display\n");
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t netWmPid = Atom(x, "_NET_WM_PID");
    xcb_flush(x);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(program[0], program);
        std::_Exit(127);
    }
    bool mapped = false;
    while (!mapped) {
        xcb_generic_event_t* event = xcb_wait_for_event(x);
        if (!event)
            break;
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
            if (!map->override_redirect && WindowPid(x, map->window, netWmPid) == child) {
                sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                sample.rssKiB = StatusField(child, "VmRSS:");
                sample.peakKiB = StatusField(child, "VmHWM:");
                mapped = true;
            }
        }
        std::free(event);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    xcb_disconnect(x);
    return mapped;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--runs") == 0 && first + 1 < argc)
            runs = std::max(1, std::atoi(argv[++first]));
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: window-mapped [--runs N] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    std::vector<Sample> samples;
    for (int i = 0; i < runs; ++i) {
        Sample sample;
        if (!RunOnce(argv + first, sample)) {
            std::fprintf(stderr, "window-mapped: the program mapped no window\n");
            return 1;
        }
        std::printf("run %d: %.3f s to the mapped window, %.1f MiB resident (%.1f MiB at most)\n", i + 1,
                    sample.seconds, sample.rssKiB / 1024.0, sample.peakKiB / 1024.0);
        samples.push_back(sample);
    }
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    const Sample& median = samples[samples.size() / 2];
    std::printf("median: %.3f s, %.1f MiB resident\n", median.seconds, median.rssKiB / 1024.0);
    return 0;
}
