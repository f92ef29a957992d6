#pragma once
// Window tests find a window's controls by the names a person's tools read.

#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

namespace varno::desktop::testing {

inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// The control of that kind and name in the window; a failure of the test
// when there is none.
template <typename W>
W* child(QWidget& window, const char* name) {
    W* w = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

}  // namespace varno::desktop::testing
