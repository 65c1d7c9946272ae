// The render self-tests' display probe against real displays: the X server of with_xvfb.sh, and Unix sockets that
// stand in for a Wayland compositor's.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QImage>

#include "WidgetTestSupport.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "ui/tray/RenderDisplayProbe.h"

namespace fs = std::filesystem;
using Names = DisplayPlatform::Variables;

namespace {
// A Unix socket bound at `path`; it accepts connections while `listening`, like a running
// compositor, and refuses them otherwise, like the socket file of one that is gone.
class UnixSocket {
public:
    UnixSocket(const fs::path& path, bool listening) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        if (fd_ < 0 || text.size() >= sizeof(address.sun_path))
            return;
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
        bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                 (!listening || ::listen(fd_, 4) == 0);
    }
    ~UnixSocket() {
        if (fd_ >= 0)
            ::close(fd_);
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;
    bool bound() const { return bound_; }

private:
    fs::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

class RenderDisplayProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        x11 = DisplayPlatform::fromProcess().display;
        ASSERT_FALSE(x11.empty()) << "run through with_xvfb.sh";
    }
    // Another client of the X server, as on any desktop: a bare server resets when its last
    // client leaves and refuses connections for a moment meanwhile.
    void keepServerBusy() { busy.emplace(Names{.display = x11}); }

    TempHome home;
    std::string x11;
    std::optional<RenderDisplayProbe> busy;
};

} // namespace

TEST_F(RenderDisplayProbeTest, X11DisplayAnswersOnlyWhenItRuns) {
    keepServerBusy();
    ASSERT_TRUE(busy->x11());
    EXPECT_TRUE(RenderDisplayProbe(Names{.display = x11}).x11());
    EXPECT_FALSE(RenderDisplayProbe(Names{.display = ":99999"}).x11());
    EXPECT_FALSE(RenderDisplayProbe(Names{}).x11());
}

TEST_F(RenderDisplayProbeTest, WaylandSocketAnswersOnlyWhileSomeoneListens) {
    const std::string runtime = home.path().string();
    UnixSocket live(home.path() / "wayland-live", true);
    UnixSocket gone(home.path() / "wayland-gone", false);
    ASSERT_TRUE(live.bound());
    ASSERT_TRUE(gone.bound());
    auto answers = [](const std::string& display, const std::string& runtimeDir) {
        return RenderDisplayProbe(Names{.waylandDisplay = display, .runtimeDir = runtimeDir}).wayland();
    };
    EXPECT_TRUE(answers("wayland-live", runtime));
    EXPECT_TRUE(answers(runtime + "/wayland-live", ""));
    EXPECT_FALSE(answers("wayland-gone", runtime));
    EXPECT_FALSE(answers("wayland-missing", runtime));
    EXPECT_FALSE(answers("wayland-live", "")); // no runtime folder to look in
    EXPECT_FALSE(answers("", runtime));
    EXPECT_FALSE(answers(std::string(200, 'w'), runtime)); // longer than a socket path can be
}

// Which platform the pictures are drawn on, for each combination of displays that answer.
TEST_F(RenderDisplayProbeTest, PlatformForPictures) {
    keepServerBusy();
    const std::string runtime = home.path().string();
    UnixSocket live(home.path() / "wayland-live", true);
    ASSERT_TRUE(live.bound());
    const struct {
        Names names;
        std::string platform;
    } cases[] = {
        {{.waylandDisplay = "wayland-live", .display = x11, .runtimeDir = runtime},
         ""}, // both answer: Qt chooses as usual
        {{.display = x11, .runtimeDir = runtime}, "xcb"},
        {{.waylandDisplay = "wayland-missing", .display = x11, .runtimeDir = runtime}, "xcb"},
        {{.waylandDisplay = "wayland-live", .display = ":99999", .runtimeDir = runtime}, "wayland;offscreen"},
        {{.display = ":99999", .runtimeDir = runtime}, "offscreen"},
        {{.waylandDisplay = "wayland-missing", .runtimeDir = runtime}, "offscreen"},
        {{}, "offscreen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.names.display + " / " + c.names.waylandDisplay);
        EXPECT_EQ(RenderDisplayProbe(c.names).platformForPictures(), c.platform);
    }
}

// With a display that answers, the picture modes use it (Qt's X11 platform here), also when the
// program is the server's only client.
TEST_F(RenderDisplayProbeTest, PicturesUseADisplayThatAnswers) {
    const fs::path out = home.path() / "icons.png";
    const ProcessResult r =
        runProcess({gaugeletBinary(), "--selftest-icons", out.string()},
                   {{"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_DEBUG_PLUGINS", "1"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
    EXPECT_EQ(loadedQtPlatforms(r.err), std::vector<std::string>{"xcb"});
    EXPECT_EQ(QImage(QString::fromStdString(out.string())).size(), QSize(256, 174));
}
