#pragma once
// The service log-in window (Form1) for the operator who types the
// password: plant, user, password and new password boxes, confirm, new
// password and cancel. The fields and every rule are ServiceLogin's.

#include <QDialog>

class QLineEdit;
class QLabel;

namespace varno::desktop {

class ServiceLogin;

class ServiceLoginWindow : public QDialog {
    Q_OBJECT
public:
    ServiceLoginWindow(ServiceLogin& login, QWidget* parent = nullptr);

private:
    void confirm();

    ServiceLogin& m_login;
    QLineEdit* m_plant;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_newPassword;
    QLabel* m_newLabel;
};

} // namespace varno::desktop
