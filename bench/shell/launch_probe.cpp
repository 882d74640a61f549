// Starts a program on the X display and measures it, then ends it:
//   launch_probe mapped -- program [arguments]   milliseconds until its first normal window
//                                                 is mapped
//   launch_probe rss <ms> -- program [arguments]  its resident memory in KiB after <ms>
//   launch_probe line <text> -- program [arguments]
//                                                 milliseconds until it writes a line holding
//                                                 <text> to standard error
//   launch_probe rss-after <text> <ms> -- program [arguments]
//                                                 its resident memory in KiB <ms> after it
//                                                 writes a line ending in <text> to standard
//                                                 error
//   launch_probe wakeups <settle ms> <window ms> -- program [arguments]
//                                                 its wake-ups per minute over the window
//                                                 after settling: the times its threads went
//                                                 to sleep and were woken again
// The figure goes to standard output.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// `actions` may route the program's standard streams.
pid_t spawn(char** argv, const posix_spawn_file_actions_t* actions = nullptr) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawnp");
        std::exit(2);
    }
    return pid;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

long windowPid(Display* display, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1) {
        pid = *reinterpret_cast<long*>(data);
    }
    if (data) XFree(data);
    return pid;
}

int measureMapped(char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    XSetErrorHandler(ignoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawn(argv);
    while (true) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        XWindowAttributes attributes{};
        // Only the program's own windows, and not a tray icon on its way into the tray.
        if (windowPid(display, event.xmap.window) == pid &&
            XGetWindowAttributes(display, event.xmap.window, &attributes) &&
            attributes.width >= 100) {
            break;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", elapsed.count());
    end(pid);
    XCloseDisplay(display);
    return 0;
}

long residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long kib = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) kib = std::stol(line.substr(6));
    }
    return kib;
}

int measureResidentMemory(int settleMs, char** argv) {
    const pid_t pid = spawn(argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long kib = residentKib(pid);
    end(pid);
    if (kib < 0) return 2;
    std::printf("%ld\n", kib);
    return 0;
}

// The program started with its standard error to a pipe, read until a line holding `text`
// (ending in it, with `atEnd`).
struct Watched {
    pid_t pid = 0;
    bool seen = false;
};

Watched spawnUntilLine(const char* text, bool atEnd, char** argv) {
    int channel[2];
    if (pipe(channel) != 0) std::exit(2);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    Watched watched;
    watched.pid = spawn(argv, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    FILE* errors = fdopen(channel[0], "r");
    char* line = nullptr;
    size_t size = 0;
    const size_t textLength = std::strlen(text);
    while (!watched.seen && getline(&line, &size, errors) >= 0) {
        std::string_view read(line);
        if (!read.empty() && read.back() == '\n') read.remove_suffix(1);
        watched.seen = atEnd ? read.ends_with(std::string_view(text, textLength))
                             : read.find(text) != std::string_view::npos;
    }
    std::free(line);
    // What the program writes later goes on to a reader of its own, so it never waits on a
    // full pipe.
    std::thread([errors] {
        char buffer[4096];
        while (std::fread(buffer, 1, sizeof buffer, errors) > 0) {
        }
        std::fclose(errors);
    }).detach();
    return watched;
}

int measureLine(const char* text, char** argv) {
    const auto start = std::chrono::steady_clock::now();
    const Watched watched = spawnUntilLine(text, false, argv);
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    end(watched.pid);
    if (!watched.seen) return 2;
    std::printf("%.1f\n", elapsed.count());
    return 0;
}

int measureResidentMemoryAfterLine(const char* text, int settleMs, char** argv) {
    const Watched watched = spawnUntilLine(text, true, argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long kib = residentKib(watched.pid);
    end(watched.pid);
    if (!watched.seen || kib < 0) return 2;
    std::printf("%ld\n", kib);
    return 0;
}

// Voluntary context switches of every thread of `pid` so far: each is a sleep that ended in a
// wake-up.
long sleepsSoFar(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder) return -1;
    long total = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    closedir(folder);
    return total;
}

int measureWakeups(int settleMs, int windowMs, char** argv) {
    const pid_t pid = spawn(argv);
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long before = sleepsSoFar(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    const long after = sleepsSoFar(pid);
    end(pid);
    if (before < 0 || after < 0) return 2;
    std::printf("%.1f\n", static_cast<double>(after - before) * 60000.0 / windowMs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "mapped") == 0 && std::strcmp(argv[2], "--") == 0) {
        return measureMapped(argv + 3);
    }
    if (argc >= 5 && std::strcmp(argv[1], "rss") == 0 && std::strcmp(argv[3], "--") == 0) {
        return measureResidentMemory(std::stoi(argv[2]), argv + 4);
    }
    if (argc >= 5 && std::strcmp(argv[1], "line") == 0 && std::strcmp(argv[3], "--") == 0) {
        return measureLine(argv[2], argv + 4);
    }
    if (argc >= 6 && std::strcmp(argv[1], "rss-after") == 0 && std::strcmp(argv[4], "--") == 0) {
        return measureResidentMemoryAfterLine(argv[2], std::stoi(argv[3]), argv + 5);
    }
    if (argc >= 6 && std::strcmp(argv[1], "wakeups") == 0 && std::strcmp(argv[4], "--") == 0) {
        return measureWakeups(std::stoi(argv[2]), std::stoi(argv[3]), argv + 5);
    }
    std::fprintf(stderr,
                 "usage: launch_probe mapped -- program...\n"
                 "       launch_probe rss <ms> -- program...\n"
                 "       launch_probe line <text> -- program...\n"
                 "       launch_probe rss-after <text> <ms> -- program...\n"
                 "       launch_probe wakeups <settle ms> <window ms> -- program...\n");
    return 2;
}
