/*
 * Builds the whole dialog in the constructor as a two-column grid, then applies the desktop's
 * contrast setting and a font size based on the screen height. The date text is taken from the
 * desktop once, so an open box does not follow later changes.
 */
#include "desktop/main/AboutBox.h"

#include "desktop/main/Desktop.h"
#include "desktop/main/FontScheme.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace varno::desktop {

AboutBox::AboutBox(Desktop& desktop, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutFtr"));
    // Mirrors the grid too: column 0 with the captions stands at the right, column 1 with the
    // values to its left.
    setLayoutDirection(Qt::RightToLeft);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setWindowTitle(QString::fromUtf8("אודות שיגור קבצים"));
    // The layout makes each added widget a child of the dialog, which deletes them; nothing here
    // needs a delete.
    auto* grid = new QGridLayout(this);
    // The picture stands on its own line above the name, so that it never
    // reads as part of the name's line.
    auto* picture = new QLabel(QStringLiteral("FTP"));
    picture->setObjectName(QStringLiteral("Picture1"));
    picture->setAlignment(Qt::AlignCenter);
    grid->addWidget(picture, 0, 0, 1, 2);
    auto* name = new QLabel(QStringLiteral("VARNOFTR"));
    name->setObjectName(QStringLiteral("lblName"));
    grid->addWidget(name, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QString::fromUtf8("תאריך:")), 2, 0); // written ":תאריך", as it shows
    m_date = new QLabel(QString::fromStdString(desktop.aboutDateText()));
    m_date->setObjectName(QStringLiteral("lblDate"));
    grid->addWidget(m_date, 2, 1);
    grid->addWidget(new QLabel(QString::fromUtf8("מהדורה:")), 3, 0);
    m_version = new QLabel(QStringLiteral("3.1"));
    m_version->setObjectName(QStringLiteral("lblVer"));
    grid->addWidget(m_version, 3, 1);
    auto* ok = new QPushButton(QString::fromUtf8("אישור"));
    ok->setObjectName(QStringLiteral("cmdIshur"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    grid->addWidget(ok, 4, 0, 1, 2, Qt::AlignCenter);

    Set_Contrast_Colors(this, desktop.state.Contrast_Mode);
    // Qt returns null when no screen is connected; the height then falls back to 600.
    const QScreen* screen = QGuiApplication::primaryScreen();
    Resize_Fonts(this, screen ? screen->geometry().height() : 600, false);
}

} // namespace varno::desktop
