// The role form's choices: loading a role's keys, the three toggles, what saving sends, and the
// card summary, over the program's module catalogue.

#include "features/users/domain/role_access.h"

#include <functional>

#include <gtest/gtest.h>

namespace role_access_test {

using palvenor::PermissionEntity;
using palvenor::RoleAccess;

// Builds the stored form of a role, where each key is paired with the operation "view". keysOf()
// goes the other way.
QList<PermissionEntity> perms(const QStringList& keys) {
    QList<PermissionEntity> out;
    for (const QString& k : keys) out.append(PermissionEntity{k, QStringLiteral("view")});
    return out;
}

// Keeps the order, which the cases compare, and drops the operation, which the test checks on its
// own.
QStringList keysOf(const QList<PermissionEntity>& list) {
    QStringList out;
    for (const PermissionEntity& p : list) out.append(p.module);
    return out;
}

// An empty list can mean two things, so what is sent and whether it may be saved are separate
// columns.
struct FlatCase {
    const char* name;
    QStringList loaded;                     // the role's keys as stored (none: a new role)
    bool isNew;
    std::function<void(RoleAccess&)> edit;  // what the administrator does
    QStringList sent;                       // what saving sends
    bool canSave;
};

class RoleAccessFlatTest : public ::testing::TestWithParam<FlatCase> {};

// Runs one row: load, edit, then compare what would be sent. The order of the keys counts, since
// whole lists are compared.
TEST_P(RoleAccessFlatTest, SendsWhatWasChosen) {
    const FlatCase& c = GetParam();
    RoleAccess access;
    // Not loading differs from loading nothing. A stored role without keys is unrestricted and can
    // be saved, while a new role that nobody touched sends the same empty list and is refused.
    if (!c.isNew) access.load(perms(c.loaded));
    // Rows without an edit hold a null function, and calling an empty std::function throws.
    if (c.edit) c.edit(access);
    EXPECT_EQ(keysOf(access.flatPerms()), c.sent);
    EXPECT_EQ(access.canSave(), c.canSave);
    for (const PermissionEntity& p : access.flatPerms()) EXPECT_EQ(p.operation, QStringLiteral("view"));
}

// Four rows send the empty list. It may be saved for a stored role without keys and after
// switching all modules on, where it stands for every module. It is refused for an untouched new
// role and when each loaded key was dropped, because there it would widen access nobody had
// chosen.
const FlatCase kFlatCases[] = {
    {"UntouchedRoleWithoutKeysStaysUnrestricted", {}, false, nullptr, {}, true},
    {"NewRoleUntouchedIsRefusedNotUnrestricted", {}, true, nullptr, {}, false},
    {"ModulesFollowTheCatalogueOrder",
     {QStringLiteral("users"), QStringLiteral("pos"), QStringLiteral("catalog")},
     false,
     nullptr,
     {QStringLiteral("pos"), QStringLiteral("catalog"), QStringLiteral("users")},
     true},
    {"SectionsGoAfterTheirModuleInTheOrderChosen",
     {QStringLiteral("catalog")},
     false,
     [](RoleAccess& a) {
         a.setPartial(QStringLiteral("catalog"), true);  // ticks the first section
         // Prices are ticked before stock and are sent in that order, after the section that
         // setPartial() ticked.
         a.toggleSection(QStringLiteral("catalog"), QStringLiteral("catalog.prices"), true);
         a.toggleSection(QStringLiteral("catalog"), QStringLiteral("catalog.stock"), true);
     },
     {QStringLiteral("catalog"), QStringLiteral("catalog.products"), QStringLiteral("catalog.prices"),
      QStringLiteral("catalog.stock")},
     true},
    {"KeysAreTrimmedAndLowerCased",
     {QStringLiteral("  CATALOG "), QStringLiteral(" Catalog.Products")},
     false,
     nullptr,
     {QStringLiteral("catalog"), QStringLiteral("catalog.products")},
     true},
    {"UnknownModuleKeySurvivesAfterTheKnownKeys",
     {QStringLiteral("accounting.ledger"), QStringLiteral("sales")},
     false,
     nullptr,
     {QStringLiteral("sales"), QStringLiteral("accounting.ledger")},
     true},
    {"RetiredSectionOfAKnownModuleIsDropped",
     {QStringLiteral("catalog"), QStringLiteral("catalog.retired")},
     false,
     nullptr,
     {QStringLiteral("catalog")},
     true},
    {"SectionWithoutItsModuleIsDropped",
     {QStringLiteral("catalog.products"), QStringLiteral("pos")},
     false,
     nullptr,
     {QStringLiteral("pos")},
     true},
    {"EveryLoadedKeyDroppedIsRefused",
     {QStringLiteral("catalog.products"), QStringLiteral("catalog.retired")},
     false,
     nullptr,
     {},
     false},
    {"SwitchingTheModuleOnGrantsItWhole",
     {QStringLiteral("catalog.products")},
     false,
     [](RoleAccess& a) { a.toggleModule(QStringLiteral("catalog"), true); },
     {QStringLiteral("catalog")},
     true},
    {"SwitchingAModuleOffDropsItsSections",
     {QStringLiteral("catalog"), QStringLiteral("catalog.products"), QStringLiteral("pos")},
     false,
     [](RoleAccess& a) { a.toggleModule(QStringLiteral("catalog"), false); },
     {QStringLiteral("pos")},
     true},
    {"AllPagesDropsTheSections",
     {QStringLiteral("catalog"), QStringLiteral("catalog.products")},
     false,
     [](RoleAccess& a) { a.setPartial(QStringLiteral("catalog"), false); },
     {QStringLiteral("catalog")},
     true},
    {"UntickingTheLastSectionBlocksSaving",
     {QStringLiteral("catalog"), QStringLiteral("catalog.products")},
     false,
     [](RoleAccess& a) {
         // The module's key is still in the list, and sent alone it would grant the whole module.
         // Saving is blocked so that removing the last page does not end up giving all of them.
         a.toggleSection(QStringLiteral("catalog"), QStringLiteral("catalog.products"), false);
     },
     {QStringLiteral("catalog")},
     false},
    {"EveryModuleSwitchSendsTheEmptyList",
     {QStringLiteral("pos")},
     false,
     [](RoleAccess& a) { a.setAllModules(true); },
     {},
     true},
    {"AModuleWithoutSectionsIsItsKeyAlone",
     {},
     true,
     [](RoleAccess& a) {
         // The module is switched on first, since the row starts from a new role with nothing
         // granted.
         a.toggleModule(QStringLiteral("pos"), true);
         a.setPartial(QStringLiteral("pos"), true);  // nothing to choose: stays whole
     },
     {QStringLiteral("pos")},
     true},
};

// The row names become test names, so they have to be unique and made of characters GoogleTest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Cases, RoleAccessFlatTest, ::testing::ValuesIn(kFlatCases),
                         [](const ::testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

// Looks at the state behind the dropped-section rows: the section is remembered as chosen while
// its module stays off, which is why it is not sent.
TEST(RoleAccessLoad, SectionKeyMakesItsModulePartialEvenWhenSwitchedOff) {
    RoleAccess access;
    // One key belongs to a known module and the other to none. The second is kept apart as unknown
    // and does not affect the first.
    access.load(perms({QStringLiteral("catalog.products"), QStringLiteral("nope.thing")}));
    EXPECT_FALSE(access.allModules());
    EXPECT_FALSE(access.isOn(QStringLiteral("catalog")));
    EXPECT_TRUE(access.isPartial(QStringLiteral("catalog")));
    EXPECT_EQ(access.chosenSections(QStringLiteral("catalog")), QStringList{QStringLiteral("catalog.products")});
    EXPECT_EQ(access.unknownKeys(), QStringList{QStringLiteral("nope.thing")});
    // Off, so not invalid even though partial.
    EXPECT_FALSE(access.isInvalid(QStringLiteral("catalog")));
}

// Follows one module from whole to partial, to invalid and back. Invalid means on and partial with
// no section ticked, so ticking one again is enough to repair it.
TEST(RoleAccessToggles, PartialTicksTheFirstSectionAndTheLastUntickMakesTheModuleInvalid) {
    RoleAccess access;
    access.toggleModule(QStringLiteral("catalog"), true);
    EXPECT_FALSE(access.isPartial(QStringLiteral("catalog")));
    access.setPartial(QStringLiteral("catalog"), true);
    // Relies on catalog standing second in the catalogue. If the order changes, this picks another
    // module's section and the comparison below fails.
    const QString first = access.catalogue().at(1).sections.first().permissionKey;
    EXPECT_EQ(access.chosenSections(QStringLiteral("catalog")), QStringList{first});
    access.toggleSection(QStringLiteral("catalog"), first, false);
    EXPECT_TRUE(access.isInvalid(QStringLiteral("catalog")));
    EXPECT_TRUE(access.hasInvalid());
    access.toggleSection(QStringLiteral("catalog"), first, true);
    EXPECT_FALSE(access.hasInvalid());
    // Ticking a section of a module that is off switches the module on.
    access.toggleSection(QStringLiteral("sales"), QStringLiteral("sales.reports"), true);
    EXPECT_TRUE(access.isOn(QStringLiteral("sales")));
}

// The keys as stored and the text shown for them.
struct SummaryCase {
    QStringList keys;
    const char* summary;
};

// Keys with a dot count as pages, and modules are counted once however many of their keys appear.
// The six keys of the fourth row name pos, catalog and sales and hold three sections, giving "3
// módulos · 3 páginas". With no pages that part is left out, and one of either takes the singular.
TEST(RoleAccessSummary, CountsModulesAndPages) {
    const SummaryCase cases[] = {
        {{}, "Todos los módulos"},
        {{QStringLiteral("pos")}, "1 módulo"},
        {{QStringLiteral("catalog"), QStringLiteral("catalog.products")}, "1 módulo · 1 página"},
        {{QStringLiteral("pos"), QStringLiteral("catalog"), QStringLiteral("catalog.products"),
          QStringLiteral("catalog.stock"), QStringLiteral("sales"), QStringLiteral("sales.reports")},
         "3 módulos · 3 páginas"},
        // A section alone still names its module.
        {{QStringLiteral("accounting.ledger")}, "1 módulo · 1 página"},
    };
    for (const SummaryCase& c : cases) {
        // The expected texts hold accents and a middle dot, so they are read as UTF-8. The joined
        // keys tell which row failed.
        EXPECT_EQ(palvenor::roleAccessSummary(perms(c.keys)), QString::fromUtf8(c.summary)) << c.keys.join(',').toStdString();
    }
}

}  // namespace role_access_test
