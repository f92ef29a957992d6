/*
 * Points VARNO_REGISTRY_DIR at a temporary folder and checks that values written under a root and
 * key are read back from an INI file named after the root. Keys are created before values are
 * written to them, and the variable is unset again at the end of each test.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

#include "platform/Registry.h"
#include "platform/TextFile.h"

using namespace varno::platform;

TEST(Registry, KeysAndValuesInAnIniFilePerRoot) {
    QTemporaryDir dir;
    ::setenv("VARNO_REGISTRY_DIR", dir.path().toUtf8().constData(), 1);
    EXPECT_FALSE(registryRead("HKEY_CURRENT_USER", "Software\\Varno", "Server"));
    ASSERT_TRUE(registryCreateKey("HKEY_CURRENT_USER", "Software\\Varno"));
    ASSERT_TRUE(registryCreateKey("HKEY_CURRENT_USER", "software\\varno"));  // the same key
    ASSERT_TRUE(registryWrite("HKEY_CURRENT_USER", "Software\\Varno", "Server", "ftp.example"));
    // Key and value names are both matched without regard to case.
    EXPECT_EQ(registryRead("HKEY_CURRENT_USER", "SOFTWARE\\VARNO", "server").value_or("?"), "ftp.example");
    EXPECT_FALSE(registryRead("HKEY_LOCAL_MACHINE", "Software\\Varno", "Server"));
    // The whole file is compared: creating the key again in small letters added no second section,
    // and the first spelling stayed.
    EXPECT_EQ(readFile(dir.path().toStdString() + "/HKEY_CURRENT_USER.ini").value(),
              "[Software\\Varno]\r\nServer=ftp.example\r\n");
    ::unsetenv("VARNO_REGISTRY_DIR");
}

TEST(Registry, KeepsEveryValueAScriptCanWrite) {
    QTemporaryDir dir;
    ::setenv("VARNO_REGISTRY_DIR", dir.path().toUtf8().constData(), 1);
    struct Case {
        const char* key;
        const char* name;
        const char* value;
    };
    // These names and values hold characters that mean something in an INI file. The unnamed value
    // and the one named "@" must stay apart, and "100%41" must not come back as "100A".
    const Case cases[] = {
        {"Software\\Varno", "", "the default value"},
        {"Software\\Varno", "@", "a value named @"},
        {"Software\\[Odd]\\Key", "Name", "in a key holding ]"},
        {"Software\\Varno", "a=b", "a name holding ="},
        {"Software\\Varno", ";not a comment", "one"},
        {"Software\\Varno", "[not a section", "two"},
        {"Software\\Varno", "Lines", "first\r\nsecond\r\n"},
        {"Software\\Varno", "Quoted", "\"kept in quotes\""},
        {"Software\\Varno", "Percent", "100%41"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(registryCreateKey("HKEY_CURRENT_USER", c.key)) << c.key;
        ASSERT_TRUE(registryWrite("HKEY_CURRENT_USER", c.key, c.name, c.value)) << c.name;
    }
    // Reading starts only after everything is written, so an entry that overwrote or split another
    // one shows up.
    for (const Case& c : cases)
        EXPECT_EQ(registryRead("HKEY_CURRENT_USER", c.key, c.name).value_or("<missing>"), c.value)
            << c.key << " / " << c.name;
    // Written as it is, "a=b" would be read back as a value named "a".
    EXPECT_FALSE(registryRead("HKEY_CURRENT_USER", "Software\\Varno", "a"));
    ::unsetenv("VARNO_REGISTRY_DIR");
}
