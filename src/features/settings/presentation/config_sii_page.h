#pragma once

#include <QString>
#include <QWidget>

namespace palvenor {

class Container;
class SiiCertificateSection;
class SiiFoliosSection;
class SnackBar;

// The settings section "SII": the organisation's signing certificate and its CAF ranges of the
// production environment, for the session's organisation (the empty text without a session).
class ConfigSiiPage : public QWidget {
    Q_OBJECT
public:
    explicit ConfigSiiPage(Container& container, QWidget* parent = nullptr);

    SiiCertificateSection* certificateSection() const { return m_certificate; }
    SiiFoliosSection* foliosSection() const { return m_folios; }
    SnackBar* snackBar() const { return m_snack; }

private:
    SiiCertificateSection* m_certificate;
    SiiFoliosSection* m_folios;
    SnackBar* m_snack;
};

// Puts the page on "/settings/sii".
void registerConfigSiiPage(Container& container);

}  // namespace palvenor
