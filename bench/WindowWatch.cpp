// Starts a program on the X display in $DISPLAY and reports when its first
// top-level window is shown (mapped), seen from the X server's side:
//   window_watch [--settle SECONDS] [--idle SECONDS] -- <program> [arguments...]
// With --idle it then leaves the program alone for SECONDS and prints the CPU
// it used meanwhile, its wake-ups (sleeps of all its threads) and
// its resident memory at the end. --settle waits that long after the window
// is shown before the idle time starts, so what the program does once at
// start (tool checks, first reads) is not counted as idling. The program is stopped afterwards. The last
// line is the wall seconds from start to the first shown window.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User plus system CPU seconds of a process, all threads included.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the command name: state is field 3; utime and stime are 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            utime = std::stoull(field);
        else if (index == 15)
            stime = std::stoull(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// A number from /proc/<pid>/status (or a thread's), or nothing when the
// file or the key can't be read: a thread that has just ended has no status.
std::optional<long long> statusField(const std::string& path, const std::string& key)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::atoll(line.c_str() + key.size() + 1);
    }
    return std::nullopt;
}

long long statusValue(const std::string& path, const std::string& key)
{
    return statusField(path, key).value_or(0);
}

// Voluntary context switches of each thread, by thread id: each is a thread
// going to sleep, so each stands for one wake-up (being pre-empted on a busy
// machine is not counted).
std::map<std::string, long long> switchesByThread(pid_t pid)
{
    const std::string taskFolder = "/proc/" + std::to_string(pid) + "/task";
    std::map<std::string, long long> counts;
    if (DIR* dir = ::opendir(taskFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            // One that ends between the listing and this read is left out
            // (as if it had ended before the look), never counted as zero:
            // that would take its whole count off the total.
            const std::string status = taskFolder + "/" + entry->d_name + "/status";
            if (const auto switches = statusField(status, "voluntary_ctxt_switches"))
                counts[entry->d_name] = *switches;
        }
        ::closedir(dir);
    }
    return counts;
}

// The wake-ups of all threads over `seconds`. Threads come and go (a pool
// lets an idle worker end): each is followed from one look to the next, a
// quarter second apart, so one that ends takes only its last moments with it
// rather than subtracting its whole life from a before-and-after sum.
long long wakeUpsOver(pid_t pid, double seconds)
{
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::map<std::string, long long> last = switchesByThread(pid);
    long long total = 0;
    while (Clock::now() < end) {
        const auto left = std::chrono::duration<double>(end - Clock::now()).count();
        ::usleep(useconds_t(std::min(0.25, std::max(0.0, left)) * 1e6));
        const std::map<std::string, long long> now = switchesByThread(pid);
        for (const auto& [thread, count] : now) {
            const auto before = last.find(thread);
            total += before == last.end() ? count : count - before->second;
        }
        last = now;
    }
    return total;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(100'000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool isLargeTopLevel(xcb_connection_t* connection, xcb_window_t window)
{
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return false;
    // Tiny helper windows (input-method or clipboard owners) never count.
    const bool large = geometry->width >= 200 && geometry->height >= 200;
    std::free(geometry);
    return large;
}

} // namespace

int main(int argc, char* argv[])
{
    double idleSeconds = 0;
    double settleSeconds = 0;
    int first = 1;
    while (first + 1 < argc && (std::strcmp(argv[first], "--idle") == 0 || std::strcmp(argv[first], "--settle") == 0)) {
        (std::strcmp(argv[first], "--idle") == 0 ? idleSeconds : settleSeconds) = std::atof(argv[first + 1]);
        first += 2;
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: window_watch [--settle SECONDS] [--idle SECONDS] -- <program> [arguments...]\n");
        return 2;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[first], argv + first);
        std::fprintf(stderr, "cannot start %s: %s\n", argv[first], std::strerror(errno));
        ::_exit(127);
    }
    if (child < 0) {
        std::fprintf(stderr, "fork failed\n");
        return 1;
    }

    double shownAfter = -1;
    pollfd watched {xcb_get_file_descriptor(connection), POLLIN, 0};
    while (shownAfter < 0 && secondsSince(start) < 120) {
        if (::waitpid(child, nullptr, WNOHANG) == child) {
            std::fprintf(stderr, "the program ended before it showed a window\n");
            return 1;
        }
        ::poll(&watched, 1, 50);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && shownAfter < 0) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                const double at = secondsSince(start);
                if (!map->override_redirect && isLargeTopLevel(connection, map->window))
                    shownAfter = at;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection))
            break;
    }
    if (shownAfter < 0) {
        std::fprintf(stderr, "no window was shown\n");
        stop(child);
        return 1;
    }

    if (idleSeconds > 0) {
        ::usleep(useconds_t(settleSeconds * 1e6));
        const double cpuBefore = cpuSeconds(child);
        const long long switches = wakeUpsOver(child, idleSeconds);
        const double cpu = cpuSeconds(child) - cpuBefore;
        const long long rssKiB = statusValue("/proc/" + std::to_string(child) + "/status", "VmRSS");
        std::printf("idle_cpu_seconds %.3f\n", cpu);
        std::printf("idle_cpu_percent %.4f\n", 100.0 * cpu / idleSeconds);
        std::printf("idle_wakeups_per_second %.2f\n", double(switches) / idleSeconds);
        std::printf("rss_mb %.1f\n", double(rssKiB) / 1024.0);
    }
    stop(child);
    xcb_disconnect(connection);
    std::printf("%.4f\n", shownAfter);
    return 0;
}
