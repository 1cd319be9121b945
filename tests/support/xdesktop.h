// A desktop of its own for a test: an X server (Xvfb) on a free display
// number at a chosen screen size, the built game started on it with a fresh
// user folder, the screen read back as the X server shows it (xwd of the
// root window), and the pointer, keyboard and windows driven from outside
// (xdotool), as a player and a window manager would.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    const size_t bytes = bitsPerPixel / 8;
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* row = reinterpret_cast<const unsigned char*>(data.data()) + start + size_t(y) * bytesPerLine;
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned char* p = row + x * bytes;
            uint32_t v = 0;
            for (size_t i = 0; i < bytes; ++i)
                v |= uint32_t(p[i]) << (8 * (byteOrder == 0 ? i : bytes - 1 - i));
            uint32_t rgb = 0;
            for (int c = 0; c < 3; ++c) {
                uint32_t mask = masks[c];
                if (!mask) continue;
                int shift = 0;
                while (!(mask >> shift & 1)) ++shift;
                uint32_t value = (v & mask) >> shift, top = mask >> shift;
                rgb |= (top == 255 ? value : value * 255 / top) << (16 - 8 * c);
            }
            shot.pixels[size_t(y) * width + x] = rgb;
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
        m_server = fork();
        if (m_server == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                   (char*)nullptr);
            _exit(99);
        }
        close(fds[1]);
        if (m_server < 0) {
            close(fds[0]);
            return;
        }
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        std::string number;
        WaitUntil(
            [&] {
                char c = 0;
                for (;;) {
                    ssize_t n = read(fds[0], &c, 1);
                    if (n == 1 && c == '\n') return true;
                    if (n == 1) number += c;
                    else return n == 0;  // closed: Xvfb ended
                }
            },
            20);
        close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }

    ~XDesktop() {
        for (pid_t pid : m_clients) Stop(pid);
        if (m_game > 0) Stop(m_game);
        if (m_server > 0) Stop(m_server);
    }

    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    // The display's name (":N"), empty when the server did not start.
    const std::string& Name() const { return m_display; }

    // Starts the built game with its data folders under root, its error
    // output thrown away.
    bool StartGame(const std::string& program, const std::string& root) {
        m_game = StartBuiltProgram(program, root, m_display);
        return m_game > 0;
    }

    // Starts another X program on the display (stopped with the desktop).
    void StartClient(const std::vector<std::string>& argv) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("DISPLAY", m_display.c_str(), 1);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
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
    static void Stop(pid_t pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    std::string m_display;
    pid_t m_server = -1;
    pid_t m_game = -1;
    std::vector<pid_t> m_clients;
};

}  // namespace TR50Test
