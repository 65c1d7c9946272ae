#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "support/TempHome.h"

namespace {
using Info = Bundle::InfoDictionary;

struct PlistCase {
    const char* name;
    std::string xml;
    std::optional<Info> expected;
};

TEST(BundleTest, ReadsTheRootDictionaryOfAPropertyList) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
    const PlistCase cases[] = {
        {"strings",
         head + "<dict><key>CFBundleIdentifier</key><string>com.velmora.gaugelet</string>"
                "<key>CFBundleShortVersionString</key><string>1.4.2</string></dict></plist>",
         Info{{"CFBundleIdentifier", "com.velmora.gaugelet"}, {"CFBundleShortVersionString", "1.4.2"}}},
        {"entities and comments",
         head + "<dict><!-- note --><key>A&amp;B</key><string>x &lt;y&gt; &#233;&#x41;</string></dict></plist>",
         Info{{"A&B", "x <y> \xC3\xa9"
                      "A"}}},
        {"other values are present but not text",
         head + "<dict><key>n</key><integer>3</integer><key>t</key><true/><key>e</key><string/>"
                "<key>a</key><array><string>x</string><dict><key>k</key><false/></dict></array>"
                "<key>d</key><dict><key>inner</key><string>y</string></dict></dict></plist>",
         Info{{"n", std::nullopt}, {"t", std::nullopt}, {"e", ""}, {"a", std::nullopt}, {"d", std::nullopt}}},
        {"root without plist element", "<dict><key>k</key><string>v</string></dict>", Info{{"k", "v"}}},
        {"root is an array", head + "<array><string>x</string></array></plist>", std::nullopt},
        {"unterminated dictionary", head + "<dict><key>k</key><string>v</string>", std::nullopt},
        {"key without value", head + "<dict><key>k</key></dict></plist>", std::nullopt},
        {"mismatched close", head + "<dict><key>k</key><string>v</integer></dict></plist>", std::nullopt},
        {"unknown entity", head + "<dict><key>k</key><string>&bogus;</string></dict></plist>", std::nullopt},
        {"entity declared in the document",
         "<!DOCTYPE plist [<!ENTITY e \"x\">]><dict><key>k</key><string>&e;</string></dict>", std::nullopt},
        {"text between elements", head + "<dict>stray<key>k</key><string>v</string></dict></plist>", std::nullopt},
        {"binary property list", "bplist00\x01\x02", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bundle::parseInfo(c.xml), c.expected) << c.name;
}

TEST(BundleTest, DeeplyNestedValuesAreRefusedWithoutExhaustingTheStack) {
    std::string xml = "<dict><key>k</key>";
    for (int i = 0; i < 100000; ++i)
        xml += "<array>";
    EXPECT_EQ(Bundle::parseInfo(xml), std::nullopt);
}

TEST(BundleTest, FindsTheBundleOfAnExecutable) {
    const struct {
        const char* executable;
        const char* location;
    } cases[] = {
        {"/home/u/Applications/Gaugelet.app/Contents/MacOS/gaugelet", "/home/u/Applications/Gaugelet.app"},
        {"/opt/My Apps/Other.app/Contents/MacOS/x", "/opt/My Apps/Other.app"},
        {"/work/build/gaugelet", "/work/build"},
        {"/work/Contents/MacOS/gaugelet", "/work/Contents/MacOS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bundle::locationOf(c.executable), c.location) << c.executable;
}

TEST(BundleTest, ReadsIdentifierAndVersionOfAnInstalledBundle) {
    TempHome home;
    home.write("Apps/Gaugelet.app/Contents/Info.plist",
               "<plist><dict><key>CFBundleIdentifier</key><string>com.velmora.gaugelet</string>"
               "<key>CFBundleShortVersionString</key><integer>2</integer></dict></plist>");
    Bundle b = Bundle::at(home.path() / "Apps/Gaugelet.app");
    EXPECT_EQ(b.identifier, "com.velmora.gaugelet");
    EXPECT_EQ(b.shortVersion, std::nullopt);
    EXPECT_TRUE(b.isBundled());

    Bundle build = Bundle::at(home.path() / "build");
    EXPECT_FALSE(build.isApp());
    EXPECT_FALSE(build.isBundled());
    EXPECT_EQ(build.identifier, std::nullopt);
}
} // namespace
