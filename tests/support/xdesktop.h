// A desktop of its own for a test: an X server (Xvfb) on a free display
// number at a chosen screen size, the built game started on it with a fresh
// user folder, the screen read back as the X server shows it (xwd of the
// root window), and the pointer, keyboard and windows driven from outside
// (xdotool), as a player and a window manager would. The server is asked
// to end (SIGTERM), so that it removes its socket and lock file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtprogram.h"

namespace TR50Test {

// One captured screen: 0xRRGGBB pixels, rows top-down.
struct ScreenShot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Whether each channel of two 0xRRGGBB colours differs by at most `slack`.
inline bool CloseColour(uint32_t a, uint32_t b, int slack) {
    if (a > 0xFFFFFFu || b > 0xFFFFFFu) return false;
    for (int shift : {0, 8, 16}) {
        int d = int(a >> shift & 0xFF) - int(b >> shift & 0xFF);
        if (d < -slack || d > slack) return false;
    }
    return true;
}

// Reads an XWD picture (the form xwd writes: a big-endian header, the
// window name, the colour table, then the pixels) of 24 or 32 bits a pixel.
inline bool ParseXwd(const std::string& data, ScreenShot& shot) {
    auto word = [&](size_t index) -> uint32_t {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + index * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    if (data.size() < 100) return false;
    const uint32_t headerSize = word(0), format = word(2), width = word(4), height = word(5);
    const uint32_t byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12);
    const uint32_t masks[3] = {word(14), word(15), word(16)};
    const uint32_t colours = word(19);
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0 ||
        width > 8192 || height > 8192 || bytesPerLine < width * (bitsPerPixel / 8))
        return false;
    const size_t start = size_t(headerSize) + size_t(colours) * 12;
    if (start > data.size() || (data.size() - start) / bytesPerLine < height) return false;
    shot.width = int(width);
    shot.height = int(height);
    shot.pixels.assign(size_t(width) * height, 0);
    // Each channel's shift and largest value, found once: the loop below
    // runs over every pixel of every capture (test code is compiled without
    // optimisation, and a test captures the screen every 50 ms while it
    // waits), so it keeps to plain pointers and arithmetic.
    uint32_t shifts[3] = {0, 0, 0}, tops[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        if (!masks[c]) continue;
        while (!(masks[c] >> shifts[c] & 1)) ++shifts[c];
        tops[c] = masks[c] >> shifts[c];
    }
    const size_t bytes = bitsPerPixel / 8;
    const unsigned char* const first = reinterpret_cast<const unsigned char*>(data.data()) + start;
    uint32_t* out = shot.pixels.data();
    // What an X server on this machine sends (32-bit pixels, least
    // significant byte first, 8 bits a channel): each row copied whole, the
    // byte above the channels dropped.
    if (bytes == 4 && byteOrder == 0 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
        std::endian::native == std::endian::little) {
        for (uint32_t y = 0; y < height; ++y) {
            std::memcpy(out + size_t(y) * width, first + size_t(y) * bytesPerLine, size_t(width) * 4);
        }
        for (uint32_t* p = out, *end = out + size_t(width) * height; p != end; ++p) *p &= 0xFFFFFF;
        return true;
    }
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* p = first + size_t(y) * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x, p += bytes, ++out) {
            uint32_t v = 0;
            if (bytes == 4)
                v = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                                   : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
            else
                v = byteOrder == 0 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16
                                   : uint32_t(p[2]) | uint32_t(p[1]) << 8 | uint32_t(p[0]) << 16;
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                if (!tops[c]) continue;
                const uint32_t value = (v & masks[c]) >> shifts[c];
                rgb |= (tops[c] == 255 ? value : value * 255 / tops[c]) << (16 - 8 * c);
            }
            *out = rgb;
        }
    }
    return true;
}

// Waits until `done` answers true, asking it again every 50 ms; false when
// it has not after `seconds`.
inline bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class XDesktop {
public:
    // Whether the programs a desktop needs are installed (xlogo stands
    // for another program's window).
    static bool Available() {
        return std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1 && "
                           "command -v xwd >/dev/null 2>&1 && command -v xlogo >/dev/null 2>&1") == 0;
    }

    // Starts Xvfb with one screen of the size; Xvfb picks a free display
    // number and writes it to the pipe when it is ready.
    XDesktop(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return;
        // Everything the child needs is made before the fork: a test that
        // drew with GL has threads, and one of them may hold the allocator's
        // lock in the child.
        const std::string fd = std::to_string(fds[1]);
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        m_server = fork();
        if (m_server == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            // -noreset: a server resets whenever its last client leaves, and a
        // client connecting during that reset (a window program started
        // while a probe such as xdotool was leaving) is dropped and ends.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
               screen.c_str(), (char*)nullptr);
            _exit(99);
        }
        close(fds[1]);
        if (m_server < 0) {
            close(fds[0]);
            return;
        }
        // The number's line, read as it comes; the pipe closes when Xvfb
        // ends without one. A minute at most in all.
        std::string number, line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kServerPatienceSeconds);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{fds[0], POLLIN, 0};
            const int n = poll(&ready, 1, int(std::max<int64_t>(0, left.count())));
            if (n < 0 && errno == EINTR) continue;
            char c = 0;
            if (n <= 0 || read(fds[0], &c, 1) != 1) break;
            if (c == '\n') {
                number = line;
                break;
            }
            line += c;
        }
        close(fds[0]);
        m_serverPid = m_server;
        m_serverEnded = false;
        if (!number.empty()) m_display = ":" + number;
    }

    ~XDesktop() { Stop(); }

    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // The display's name (":N"), empty when the server did not start.
    const std::string& Name() const { return m_display; }

    // Ends the game and the other programs (SIGKILL: nothing of theirs
    // outlives the test's folder), then the X server with SIGTERM, and
    // waits for each. The server gets a minute to end before it is killed.
    // True when the server ended by itself on SIGTERM (also when it was
    // stopped before); false when it had to be killed or could not be
    // waited for.
    bool Stop() {
        for (pid_t pid : m_clients) Kill(pid);
        m_clients.clear();
        if (m_game > 0) Kill(m_game);
        m_game = -1;
        if (m_server <= 0) return m_serverEnded;
        m_serverEnded = Terminate(m_server, kServerPatienceSeconds);
        m_server = -1;
        return m_serverEnded;
    }

    // The files the server keeps for its display while it runs: its socket
    // and its lock file (empty without a display).
    std::string SocketPath() const {
        return m_display.empty() ? std::string() : "/tmp/.X11-unix/X" + m_display.substr(1);
    }
    std::string LockPath() const {
        return m_display.empty() ? std::string() : "/tmp/.X" + m_display.substr(1) + "-lock";
    }

    // Whether a server answers on the display's socket now.
    bool Answers() const { return SocketAnswers(SocketPath()); }

    // What the server left behind after Stop: its socket or its lock file
    // (names, one a line; empty when neither). A socket no server answers
    // on is ours; one that answers, or a lock file naming another process,
    // belongs to a server another test started on the freed display since.
    std::string LeftBehind() const {
        std::string left;
        if (SocketPath().empty()) return left;
        if (access(SocketPath().c_str(), F_OK) == 0 && !SocketAnswers(SocketPath())) left += SocketPath() + "\n";
        if (FILE* lock = std::fopen(LockPath().c_str(), "r")) {
            long pid = 0;
            if (std::fscanf(lock, "%ld", &pid) != 1 || pid == long(m_serverPid)) left += LockPath() + "\n";
            std::fclose(lock);
        }
        return left;
    }

    // Starts the built game with its data folders under root, its error
    // output thrown away.
    bool StartGame(const std::string& program, const std::string& root) {
        m_game = StartBuiltProgram(program, root, m_display);
        return m_game > 0;
    }

    // Starts another X program on the display (stopped with the desktop).
    void StartClient(const std::vector<std::string>& argv) {
        // Its arguments and environment (this one's, DISPLAY naming the
        // desktop) made before the fork, as for the server.
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const std::string display = "DISPLAY=" + m_display;
        std::vector<char*> environment;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) environment.push_back(*e);
        environment.push_back(const_cast<char*>(display.c_str()));
        environment.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            execvpe(args[0], args.data(), environment.data());
            _exit(99);
        }
        if (pid > 0) m_clients.push_back(pid);
    }

    pid_t Game() const { return m_game; }

    // Whether the game still runs.
    bool GameRuns() {
        if (m_game <= 0) return false;
        int status = 0;
        if (waitpid(m_game, &status, WNOHANG) == m_game) {
            m_game = -1;
            return false;
        }
        return true;
    }

    // Runs a command with this display and answers its standard output.
    std::string Run(const std::string& command) const {
        std::string out;
        FILE* pipe = popen(("DISPLAY=" + m_display + " " + command + " 2>/dev/null").c_str(), "r");
        if (!pipe) return out;
        char buffer[1 << 16];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
        return out;
    }

    // The screen as the X server shows it (false when it cannot be read).
    bool Capture(ScreenShot& shot) const { return ParseXwd(Run("xwd -root -silent"), shot); }

    // The first shown window of a program (0 when there is none yet).
    unsigned long FindWindow(pid_t pid) const {
        return std::strtoul(Run("xdotool search --onlyvisible --pid " + std::to_string(pid)).c_str(), nullptr, 10);
    }

    // A window's place on the screen and its size; false when unknown.
    bool Geometry(unsigned long window, int& x, int& y, int& width, int& height) const {
        std::istringstream lines(Run("xdotool getwindowgeometry --shell " + std::to_string(window)));
        std::string line;
        int found = 0;
        while (std::getline(lines, line)) {
            auto value = [&](const char* key, int& out) {
                const std::string k = std::string(key) + "=";
                if (line.compare(0, k.size(), k) != 0) return;
                out = std::atoi(line.c_str() + k.size());
                ++found;
            };
            value("X", x);
            value("Y", y);
            value("WIDTH", width);
            value("HEIGHT", height);
        }
        return found == 4;
    }

    // Moves the pointer to a screen position and clicks the left button.
    void Click(int x, int y) const {
        Run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // Presses and releases keys ("alt+Return", "Escape").
    void Key(const std::string& keys) const { Run("xdotool key " + keys); }

private:
    static constexpr int kServerPatienceSeconds = 60;

    static void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    // Sends SIGTERM and waits for the process to end, at most `seconds`
    // (on its process descriptor: it wakes the moment the process ends),
    // then kills it. True when it ended by itself.
    static bool Terminate(pid_t pid, int seconds) {
        // (The system call itself: the C library's header for it lacks C
        // linkage in C++ on Debian 12.)
        const int descriptor = int(syscall(SYS_pidfd_open, pid, 0));
        kill(pid, SIGTERM);
        bool ended = false;
        if (descriptor >= 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            for (;;) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd wait{descriptor, POLLIN, 0};
                const int n = poll(&wait, 1, int(std::max<int64_t>(0, left.count())));
                if (n > 0) ended = true;
                if (n >= 0 || errno != EINTR) break;
            }
            close(descriptor);
        } else {
            // No process descriptors (a kernel before 5.3): asked again
            // and again until the same bound.
            bool reaped = false;
            ended = WaitUntil(
                [&] {
                    const pid_t r = waitpid(pid, nullptr, WNOHANG);
                    reaped = r == pid;
                    return r != 0;
                },
                seconds);
            if (ended) return reaped;
        }
        if (!ended) kill(pid, SIGKILL);
        return waitpid(pid, nullptr, 0) == pid && ended;
    }

    // Whether a server accepts a connection on a Unix socket.
    static bool SocketAnswers(const std::string& path) {
        sockaddr_un address{};
        if (path.empty() || path.size() >= sizeof address.sun_path) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        const bool answers = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return answers;
    }

    std::string m_display;
    pid_t m_server = -1;
    pid_t m_serverPid = -1;
    bool m_serverEnded = true;
    pid_t m_game = -1;
    std::vector<pid_t> m_clients;
};

// This process's SDL video on a desktop for a scope: DISPLAY names it and
// the x11 driver is chosen; both are put back as they were at the end.
class OnDesktop {
public:
    explicit OnDesktop(const XDesktop& desktop) {
        Set(0, "DISPLAY", desktop.Name());
        Set(1, "SDL_VIDEODRIVER", "x11");
    }
    ~OnDesktop() {
        for (const Saved& s : m_saved) {
            if (s.had) setenv(s.name, s.value.c_str(), 1);
            else unsetenv(s.name);
        }
    }
    OnDesktop(const OnDesktop&) = delete;
    OnDesktop& operator=(const OnDesktop&) = delete;

private:
    struct Saved {
        const char* name = nullptr;
        bool had = false;
        std::string value;
    };
    void Set(int index, const char* name, const std::string& value) {
        Saved& s = m_saved[index];
        s.name = name;
        if (const char* old = std::getenv(name)) {
            s.had = true;
            s.value = old;
        }
        setenv(name, value.c_str(), 1);
    }
    Saved m_saved[2];
};

}  // namespace TR50Test
