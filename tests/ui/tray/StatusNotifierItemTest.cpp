// GLib first: its headers use "signals" as a name, which Qt defines as a keyword.
#include "FakeTrayHost.h"
#include "support/PrivateBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <future>
#include <map>

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "TestProviders.h"
#include "WidgetTestSupport.h"
#include "core/L10n.h"
#include "core/NotificationCenter.h"
#include "core/Prefs.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/app/PopoverViewController.h"
#include "ui/app/QtMainQueue.h"
#include "ui/app/StatusItemController.h"
#include "ui/tray/DBusMenuExporter.h"
#include "ui/tray/StatusNotifierItem.h"
#include "ui/views/StatusIcons.h"

// The tray icon as StatusNotifierItem hosts see it: the real controller registers its item with a
// stand-in watcher on a private bus, and the test reads and drives it over D-Bus as a host does.
namespace {
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";
constexpr const char* kProps = "org.freedesktop.DBus.Properties";

struct Reply {
    GVariant* value = nullptr;
    std::string error;
    ~Reply() {
        if (value)
            g_variant_unref(value);
    }
};

class StatusNotifierItemTest : public ::testing::Test {
protected:
    TempHome home;
    PrivateBus bus;
    std::unique_ptr<FakeTrayHost> host;
    std::shared_ptr<PercentProvider> provider = std::make_shared<PercentProvider>();
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<StatusItemController> controller;
    std::string service;

    void SetUp() override {
        ensureQtApp();
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        host = std::make_unique<FakeTrayHost>(bus.address());
        ASSERT_TRUE(host->running());
        home.setEnv("LANG", "C.UTF-8");
        home.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
        Prefs::registerDefaults();
        L10n::setCurrent(Language::en);
        UsageStore::Services services;
        services.mainQueue = std::make_shared<QtMainQueue>();
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{provider}, services);
        controller = std::make_unique<StatusItemController>(*store);
        // The item joins the bus off the interface's thread.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !host->registeredItems().empty(); }, 10000));
        ASSERT_NE(controller->statusNotifierItem(), nullptr) << "no item although a host runs";
        service = host->registeredItems().front();
        // The registered name really is the item's.
        ASSERT_EQ(service, controller->statusNotifierItem()->serviceName().toStdString());
    }
    void TearDown() override {
        finishRefresh();
        controller.reset();
        store.reset();
        L10n::setCurrent(Language::en);
    }
    void finishRefresh() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isRefreshing(); }, 10000));
    }
    void refreshWith(double percent) {
        provider->percent = percent;
        store->refresh(false);
        finishRefresh();
    }

    // A host's call; the Qt event loop serves the item meanwhile.
    std::unique_ptr<Reply> call(const char* path, const char* interface, const char* method, GVariant* params,
                                const char* replyType) {
        auto reply = std::make_unique<Reply>();
        if (params)
            g_variant_ref_sink(params);
        auto done = std::async(std::launch::async, [&] {
            reply->value = host->call(service, path, interface, method, params, replyType, &reply->error);
        });
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 15000))
            << method;
        done.get();
        if (params)
            g_variant_unref(params);
        EXPECT_NE(reply->value, nullptr) << method << ": " << reply->error;
        return reply;
    }
    // One property of the item, unpacked from its variant (owned by the reply).
    GVariant* property(Reply& holder, const char* name) {
        auto r = call("/StatusNotifierItem", kProps, "Get", g_variant_new("(ss)", kItem, name), "(v)");
        if (!r->value)
            return nullptr;
        GVariant* v = nullptr;
        g_variant_get(r->value, "(v)", &v);
        holder.value = v;
        return v;
    }
    std::string stringProperty(const char* name) {
        Reply holder;
        GVariant* v = property(holder, name);
        return v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "<none>";
    }
    // The pixmap of the given width from IconPixmap, decoded from network-order ARGB.
    QImage iconPixmap(int width) {
        Reply holder;
        GVariant* v = property(holder, "IconPixmap");
        if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)")))
            return {};
        GVariantIter it;
        g_variant_iter_init(&it, v);
        gint32 w = 0, h = 0;
        GVariant* bytes = nullptr;
        QImage found;
        while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
            gsize n = 0;
            const auto* data = static_cast<const uchar*>(g_variant_get_fixed_array(bytes, &n, 1));
            if (w == width && n == gsize(w) * gsize(h) * 4) {
                found = QImage(w, h, QImage::Format_ARGB32);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uchar* p = data + (gsize(y) * w + x) * 4;
                        found.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                    }
            }
            g_variant_unref(bytes);
        }
        return found;
    }
    // The entries of the exported menu as a host reads them without opening it: id and label
    // ("-" for a separator, "(off) " before a disabled entry's label).
    std::vector<std::pair<int, std::string>> menuItems() {
        auto r = call("/MenuBar", kMenu, "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                      "(u(ia{sv}av))");
        std::vector<std::pair<int, std::string>> items;
        if (!r->value)
            return items;
        GVariant* layout = g_variant_get_child_value(r->value, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            gint32 id = -1;
            g_variant_get_child(child, 0, "i", &id);
            GVariant* props = g_variant_get_child_value(child, 1);
            const gchar* label = nullptr;
            const gchar* type = nullptr;
            gboolean enabled = TRUE;
            g_variant_lookup(props, "enabled", "b", &enabled);
            if (g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator")
                items.emplace_back(id, "-");
            else if (g_variant_lookup(props, "label", "&s", &label))
                items.emplace_back(id, (enabled ? "" : "(off) ") + std::string(label));
            else
                items.emplace_back(id, "<no label>");
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        return items;
    }
    std::vector<std::string> menuLabels() {
        std::vector<std::string> labels;
        for (const auto& item : menuItems())
            labels.push_back(item.second);
        return labels;
    }
    int menuId(const std::string& label) {
        for (const auto& item : menuItems())
            if (item.second == label)
                return item.first;
        ADD_FAILURE() << "no menu entry " << label;
        return -1;
    }
    // A call that may fail; its error name or reply, whatever came.
    std::unique_ptr<Reply> tryCall(const char* path, const char* interface, const char* method, GVariant* params,
                                   const char* replyType) {
        auto reply = std::make_unique<Reply>();
        g_variant_ref_sink(params);
        auto done = std::async(std::launch::async, [&] {
            reply->value = host->call(service, path, interface, method, params, replyType, &reply->error);
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    15000));
        done.get();
        g_variant_unref(params);
        return reply;
    }
    void activate(int x, int y) { call("/StatusNotifierItem", kItem, "Activate", g_variant_new("(ii)", x, y), "()"); }
    PopoverViewController* shownPopover() {
        PopoverViewController* p = controller->popover();
        EXPECT_TRUE(QTest::qWaitFor([&] { return (p = controller->popover()) && p->isVisible(); }, 5000));
        return p;
    }
};

// Hosts keep each item's widget by its id: when a rebuilt menu moves its entries, an id a host
// knows must not come to name something else (a separator drawn in an entry's widget is a blank
// entry in libdbusmenu's menus).
TEST(DBusMenuExporterIds, AnIdNeverNamesAnotherEntry) {
    ensureQtApp();
    QMenu menu;
    DBusMenuExporter exporter(&menu);
    const auto exported = [&] {
        DBusMenuLayoutItem layout;
        exporter.GetLayout(0, -1, {}, layout);
        std::map<int, std::string> byId;
        for (const DBusMenuLayoutItem& item : layout.children)
            byId[item.id] = (item.properties.value(QStringLiteral("type")).toString() + "|" +
                             item.properties.value(QStringLiteral("label")).toString())
                                .toStdString();
        return byId;
    };
    const auto fill = [&](const QStringList& entries) {
        menu.clear();
        for (const QString& entry : entries)
            entry == "-" ? menu.addSeparator() : menu.addAction(entry);
    };
    fill({"One line", "-", "Refresh", "-", "Quit"});
    const auto before = exported();
    ASSERT_EQ(before.size(), 5u);
    fill({"One line", "Two lines", "-", "Refresh", "-", "Quit"});
    const auto after = exported();
    ASSERT_EQ(after.size(), 6u);
    for (const auto& [id, entry] : after) {
        if (before.count(id)) {
            EXPECT_EQ(before.at(id), entry) << "id " << id;
        }
    }
    // An entry that stays keeps its id.
    QAction* kept = menu.actions().at(3);
    const int keptId = [&] {
        for (const auto& [id, entry] : after)
            if (entry == "|Refresh")
                return id;
        return -1;
    }();
    ASSERT_NE(keptId, -1);
    menu.insertAction(menu.actions().at(0), new QAction(QStringLiteral("Third line"), &menu));
    EXPECT_EQ(exported().at(keptId), "|" + kept->text().toStdString());
}

TEST_F(StatusNotifierItemTest, AnItemTheHostLetsGoWhileTheProgramRunsRegistersAgain) {
    host->dropItem("org.kde.StatusNotifierItem-1-1"); // another program's
    host->dropItem(service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host->registeredItems().empty(); }, 10000))
        << "the item never came back after its host let it go";
    EXPECT_EQ(host->registeredItems(), std::vector<std::string>{service});
}

TEST_F(StatusNotifierItemTest, HostsReadTheTitleIconAndTooltipAndHearOfChanges) {
    EXPECT_EQ(stringProperty("Title"), "Gaugelet");
    EXPECT_EQ(stringProperty("Id"), "gaugelet");
    EXPECT_EQ(stringProperty("Category"), "ApplicationStatus");
    EXPECT_EQ(stringProperty("Status"), "Active");
    {
        Reply holder;
        GVariant* v = property(holder, "ItemIsMenu");
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(g_variant_get_boolean(v));
        Reply menuHolder;
        GVariant* m = property(menuHolder, "Menu");
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(g_variant_get_string(m, nullptr), "/MenuBar");
    }
    // Qt's own D-Bus icon would have registered a second item.
    EXPECT_EQ(host->registeredItems().size(), 1u);

    // The bitmaps decode (network byte order) to the icon the status shows.
    const auto matches = [&](const QIcon& icon) {
        const QImage served = iconPixmap(22);
        const QImage drawn = icon.pixmap(QSize(22, 22), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        return !served.isNull() && served == drawn;
    };
    EXPECT_TRUE(matches(StatusIcons::plain()));
    EXPECT_FALSE(matches(StatusIcons::critical()));

    const auto toolTipTitle = [&] {
        Reply holder;
        GVariant* v = property(holder, "ToolTip");
        if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)")))
            return std::string("<none>");
        const gchar* title = nullptr;
        g_variant_get_child(v, 2, "&s", &title);
        return std::string(title);
    };
    EXPECT_EQ(toolTipTitle(), "Gaugelet");

    const int icons = host->signalCount("NewIcon");
    const int tips = host->signalCount("NewToolTip");
    refreshWith(100);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("NewIcon") > icons; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("NewToolTip") > tips; }, 5000));
    EXPECT_TRUE(matches(StatusIcons::critical()));
    EXPECT_EQ(toolTipTitle(), "Codex 100%");
}

TEST_F(StatusNotifierItemTest, TheExportedMenuCarriesTheFiguresInTheCurrentLanguageWithoutBeingOpened) {
    const std::vector<std::string> english{"(off) Gaugelet has no figures yet",
                                           "-",
                                           "Show Usage Panel",
                                           "Refresh",
                                           "Settings\u2026",
                                           "-",
                                           "Quit Gaugelet"};
    const std::vector<std::string> portuguese{"(off) O Gaugelet ainda n\u00E3o tem n\u00FAmeros",
                                              "-",
                                              "Mostrar o painel de uso",
                                              "Atualizar",
                                              "Ajustes\u2026",
                                              "-",
                                              "Sair do Gaugelet"};
    EXPECT_EQ(menuLabels(), english);

    // Entries change in place: a host keeps its items by id, and hosts that read only the
    // entries' types with the layout (GNOME's) learn the new texts from the properties signal.
    const int refreshBefore = menuId("Refresh");
    const int layouts = host->signalCount("LayoutUpdated");
    const int changes = host->signalCount("ItemsPropertiesUpdated");
    L10n::setCurrent(Language::pt);
    // Read at once, no AboutToShow first.
    EXPECT_EQ(menuLabels(), portuguese);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("LayoutUpdated") > layouts; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("ItemsPropertiesUpdated") > changes; }, 5000));
    EXPECT_EQ(menuId("Atualizar"), refreshBefore);
    L10n::setCurrent(Language::en);
    EXPECT_EQ(menuLabels(), english);

    refreshWith(20);
    EXPECT_EQ(menuLabels().front(), "(off) Codex \u00B7 5 hours: 20%");
    EXPECT_EQ(menuId("Refresh"), refreshBefore);

    // "Refresh" refreshes, through Event and through EventGroup (waybar's call), once however
    // often a group repeats it; unknown ids come back, each once.
    const int refreshId = menuId("Refresh");
    int before = provider->fetches.load();
    call("/MenuBar", kMenu, "Event", g_variant_new("(isvu)", refreshId, "clicked", g_variant_new_int32(0), 0u), "()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->fetches.load() > before; }, 5000));
    finishRefresh();

    before = provider->fetches.load();
    GVariantBuilder events;
    g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
    for (int id : {refreshId, refreshId, 977, refreshId, 977, -3})
        g_variant_builder_add(&events, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
    auto group = call("/MenuBar", kMenu, "EventGroup", g_variant_new("(a(isvu))", &events), "(ai)");
    ASSERT_NE(group->value, nullptr);
    GVariant* unknown = g_variant_get_child_value(group->value, 0);
    gsize n = 0;
    const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(unknown, &n, sizeof(gint32)));
    EXPECT_EQ(std::vector<int>(ids, ids + n), (std::vector<int>{977, -3}));
    g_variant_unref(unknown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return provider->fetches.load() > before; }, 5000));
    finishRefresh();
    EXPECT_EQ(provider->fetches.load(), before + 1);

    // "Show Usage Panel" opens the panel, as the menu is the way to it where a click opens the menu.
    call("/MenuBar", kMenu, "Event",
         g_variant_new("(isvu)", menuId("Show Usage Panel"), "clicked", g_variant_new_int32(0), 0u), "()");
    PopoverViewController* popover = shownPopover();
    ASSERT_NE(popover, nullptr);
    popover->close();
    finishRefresh();

    // An id the menu does not have is an error, not a crash.
    auto bad = tryCall("/MenuBar", kMenu, "GetLayout", g_variant_new("(ii@as)", 42, -1, g_variant_new_strv(nullptr, 0)),
                       "(u(ia{sv}av))");
    EXPECT_EQ(bad->value, nullptr);
    EXPECT_NE(bad->error.find("InvalidArgs"), std::string::npos) << bad->error;
}

TEST_F(StatusNotifierItemTest, GroupRequestsAnswerEachItemOnceHoweverLongTheList) {
    const int entries = int(menuItems().size());
    // A million ids, nearly all repeats: the reply holds each known item once.
    std::vector<gint32> many(1000000, 1);
    for (int i = 0; i < 1000; ++i)
        many[size_t(i) * 1000] = i % (entries + 6) - 2;
    auto props =
        call("/MenuBar", kMenu, "GetGroupProperties",
             g_variant_new("(@ai@as)",
                           g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, many.data(), many.size(), sizeof(gint32)),
                           g_variant_new_strv(nullptr, 0)),
             "(a(ia{sv}))");
    ASSERT_NE(props->value, nullptr);
    GVariant* list = g_variant_get_child_value(props->value, 0);
    EXPECT_EQ(int(g_variant_n_children(list)), entries + 1);
    g_variant_unref(list);

    auto shown = call("/MenuBar", kMenu, "AboutToShowGroup",
                      g_variant_new("(@ai)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, many.data(), many.size(),
                                                                       sizeof(gint32))),
                      "(aiai)");
    ASSERT_NE(shown->value, nullptr);
    GVariant* errors = g_variant_get_child_value(shown->value, 1);
    EXPECT_EQ(g_variant_n_children(errors), 5u) << "-2, -1 and the three ids past the last entry";
    g_variant_unref(errors);

    // The item still answers afterwards: the connection was not dropped.
    EXPECT_EQ(stringProperty("Title"), "Gaugelet");
}

TEST_F(StatusNotifierItemTest, AccessibleDescriptionAndLabelFollowTheFiguresAndTheSetting) {
    refreshWith(93);
    EXPECT_EQ(stringProperty("IconAccessibleDesc"), "Codex 93%");
    EXPECT_EQ(stringProperty("AttentionAccessibleDesc"), "Codex 93%");
    // Off by default: the icon stays square.
    EXPECT_EQ(stringProperty("XAyatanaLabel"), "");

    const int labels = host->signalCount("XAyatanaNewLabel");
    Prefs::setBool(Prefs::Keys::showPercentBesideIcon, true);
    NotificationCenter::post(NotificationCenter::trayLabelDidChange());
    EXPECT_EQ(stringProperty("XAyatanaLabel"), "93%");
    EXPECT_EQ(stringProperty("XAyatanaLabelGuide"), "100%");
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->signalCount("XAyatanaNewLabel") > labels; }, 5000));
    refreshWith(41);
    EXPECT_EQ(stringProperty("XAyatanaLabel"), "41%");
}

// The whole org.kde.StatusNotifierItem interface as KDE's library and Plasma's tray define it:
// a host that reads or calls any of it by name gets an answer, never an unknown member.
TEST_F(StatusNotifierItemTest, TheItemAnswersEveryMemberOfTheInterface) {
    auto r = call("/StatusNotifierItem", "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
    ASSERT_NE(r->value, nullptr);
    const gchar* text = nullptr;
    g_variant_get(r->value, "(&s)", &text);
    const std::string xml = text;
    for (const char* member :
         {"<method name=\"Activate\"", "<method name=\"SecondaryActivate\"", "<method name=\"ContextMenu\"",
          "<method name=\"Scroll\"", "<method name=\"ProvideXdgActivationToken\"",
          "<method name=\"XAyatanaSecondaryActivate\"", "<signal name=\"NewIcon\"", "<signal name=\"NewToolTip\"",
          "<signal name=\"NewTitle\"", "<signal name=\"NewStatus\""})
        EXPECT_NE(xml.find(member), std::string::npos) << member;

    auto all = call("/StatusNotifierItem", kProps, "GetAll", g_variant_new("(s)", kItem), "(a{sv})");
    ASSERT_NE(all->value, nullptr);
    GVariant* props = g_variant_get_child_value(all->value, 0);
    const std::map<std::string, const char*> expected = {
        {"Category", "s"},
        {"Id", "s"},
        {"Title", "s"},
        {"Status", "s"},
        {"WindowId", "i"},
        {"IconThemePath", "s"},
        {"Menu", "o"},
        {"ItemIsMenu", "b"},
        {"IconName", "s"},
        {"IconPixmap", "a(iiay)"},
        {"OverlayIconName", "s"},
        {"OverlayIconPixmap", "a(iiay)"},
        {"AttentionIconName", "s"},
        {"AttentionIconPixmap", "a(iiay)"},
        {"AttentionMovieName", "s"},
        {"ToolTip", "(sa(iiay)ss)"},
    };
    for (const auto& [name, type] : expected) {
        GVariant* v = g_variant_lookup_value(props, name.c_str(), nullptr);
        EXPECT_NE(v, nullptr) << name;
        if (!v)
            continue;
        EXPECT_STREQ(g_variant_get_type_string(v), type) << name;
        g_variant_unref(v);
    }
    g_variant_unref(props);
}

// Plasma and GNOME's extension hand over the xdg-activation token of a click right before the
// call the click makes. The token goes with that one call to the window it opens, and nowhere
// else: not to a later click, not after a call that opens nothing, and a host's odd string is no
// token at all.
TEST_F(StatusNotifierItemTest, AHostsActivationTokenGoesWithTheNextClickOnly) {
    StatusNotifierItem* item = controller->statusNotifierItem();
    ASSERT_NE(item, nullptr);
    QSignalSpy clicks(item, &StatusNotifierItem::activated);
    auto provide = [&](const std::string& token) {
        call("/StatusNotifierItem", kItem, "ProvideXdgActivationToken", g_variant_new("(s)", token.c_str()), "()");
    };
    // Each Activate toggles the panel; the token each one carried.
    auto clickToken = [&]() -> QString {
        clicks.clear();
        activate(0, 0);
        EXPECT_EQ(clicks.size(), 1);
        finishRefresh();
        return clicks.isEmpty() ? QString("<no click>") : clicks.front().at(1).toString();
    };

    provide("{d3b07384-d113-4ec6-a1ef-6cdd5b2f8c11}");
    EXPECT_EQ(clickToken(), "{d3b07384-d113-4ec6-a1ef-6cdd5b2f8c11}");
    EXPECT_EQ(clickToken(), "") << "a token was used twice";

    struct Case {
        const char* what;
        std::string token;
        // The call between the token and the click; none for the click right after it.
        const char* method;
        GVariant* (*params)();
    };
    const Case cases[] = {
        {"a middle click", "t-1", "SecondaryActivate", [] { return g_variant_new("(ii)", 1, 1); }},
        {"GNOME's middle click", "t-2", "XAyatanaSecondaryActivate", [] { return g_variant_new("(u)", 77u); }},
        {"a scroll", "t-3", "Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }},
        {"a space", "bad token", nullptr, nullptr},
        {"a control character", "bad\ntoken", nullptr, nullptr},
        {"a non-ASCII letter", "t\xc3\xa9", nullptr, nullptr},
        {"an empty string", "", nullptr, nullptr},
        {"an endless string", std::string(5000, 'a'), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        provide(c.token);
        if (c.method)
            call("/StatusNotifierItem", kItem, c.method, c.params(), "()");
        EXPECT_EQ(clickToken(), "");
    }

    // A menu entry's click: the window it opens gets the token, the next click none.
    QString settingsToken = "<not opened>";
    controller->onOpenSettings = [&](const QString& token) { settingsToken = token; };
    provide("menu-token");
    call("/MenuBar", kMenu, "Event",
         g_variant_new("(isvu)", menuId("Settings\xe2\x80\xa6"), "clicked", g_variant_new_int32(0), 0u), "()");
    EXPECT_TRUE(QTest::qWaitFor([&] { return settingsToken != "<not opened>"; }, 5000));
    EXPECT_EQ(settingsToken, "menu-token");
    EXPECT_EQ(clickToken(), "");

    // A token that no call follows is let go soon.
    provide("late-token");
    QTest::qWait(5500);
    EXPECT_EQ(clickToken(), "");
}

TEST_F(StatusNotifierItemTest, ActivateOpensThePopoverNextToTheHostsPointNotThePointer) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect avail = screen->availableGeometry();
    // The pointer is far from where the host says its icon is.
    const QPoint pointer(avail.left() + 20, avail.center().y());
    QCursor::setPos(pointer);
    ASSERT_EQ(QCursor::pos(), pointer);

    struct Case {
        const char* what;
        QPoint at;
        bool downward;
    };
    // Far enough from the right edge that the popover is not pushed back onto the screen.
    const int x = avail.right() - PopoverViewController::kWidth / 2 - 20;
    const Case cases[] = {
        {"panel at the top", {x, avail.top() + 10}, true},
        {"panel at the bottom", {x - 30, avail.bottom() - 10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        activate(c.at.x(), c.at.y());
        PopoverViewController* popover = shownPopover();
        ASSERT_NE(popover, nullptr);
        EXPECT_TRUE(controller->popoverVisible());
        const QRect g = popover->geometry();
        EXPECT_NEAR(g.center().x(), c.at.x(), 2);
        if (c.downward)
            EXPECT_TRUE(g.top() > c.at.y() && g.top() <= c.at.y() + 12) << g.top();
        else
            EXPECT_TRUE(g.bottom() < c.at.y() && g.bottom() >= c.at.y() - 12) << g.bottom();
        EXPECT_TRUE(avail.contains(g));
        EXPECT_FALSE(g.contains(pointer));

        // Activate again closes it.
        activate(c.at.x(), c.at.y());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !popover->isVisible(); }, 5000));
        EXPECT_FALSE(controller->popoverVisible());
        finishRefresh();
    }

    // A host that does not know the position passes 0, 0: the pointer stands in for it.
    activate(0, 0);
    PopoverViewController* popover = shownPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_NEAR(popover->geometry().center().x(),
                std::max(pointer.x(), avail.left() + PopoverViewController::kWidth / 2), 2);
    popover->close();
    finishRefresh();

    // Points far outside every screen are moved onto it before anything is computed from them.
    const QRect desktop = screen->virtualGeometry();
    for (QPoint extreme : {QPoint(INT_MIN, 400), QPoint(640, INT_MAX), QPoint(INT_MAX, INT_MIN)}) {
        SCOPED_TRACE(extreme.x());
        activate(extreme.x(), extreme.y());
        PopoverViewController* shown = shownPopover();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(avail.contains(shown->geometry())) << shown->geometry().y();
        EXPECT_GT(shown->geometry().height(), 50);
        shown->close();
        finishRefresh();
    }
    call("/StatusNotifierItem", kItem, "ContextMenu", g_variant_new("(ii)", INT_MAX, INT_MAX), "()");
    {
        QMenu* menu = controller->menu();
        EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
        EXPECT_TRUE(desktop.intersects(menu->geometry())) << menu->geometry().x();
        menu->close();
    }

    // A host that asks the item for its own menu gets it at the point it names.
    call("/StatusNotifierItem", kItem, "ContextMenu", g_variant_new("(ii)", 200, 100), "()");
    QMenu* menu = controller->trayIcon().contextMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    EXPECT_TRUE(menu->geometry().contains(QPoint(201, 101)));
    menu->close();
}
} // namespace
