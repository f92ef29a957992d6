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
    EXPECT_EQ(registryRead("HKEY_CURRENT_USER", "SOFTWARE\\VARNO", "server").value_or("?"), "ftp.example");
    EXPECT_FALSE(registryRead("HKEY_LOCAL_MACHINE", "Software\\Varno", "Server"));
    EXPECT_EQ(readFile(dir.path().toStdString() + "/HKEY_CURRENT_USER.ini").value(),
              "[Software\\Varno]\r\nServer=ftp.example\r\n");
    ::unsetenv("VARNO_REGISTRY_DIR");
}
