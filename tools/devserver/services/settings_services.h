#pragma once

#include "services/services.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <vector>

namespace palvenor::devserver {

// "seed_settings.json" next to the seed file: the organisation's settings, parameters, economic
// activity codes and payment kinds.
QString settingsSeedFile();
QJsonObject readSettingsSeed(const QString& path);

// The organisation, parameters, economic-activity and payment-kind services over one shared
// in-memory copy of the settings seed.
std::vector<std::unique_ptr<Service>> makeSettingsServices(ServiceHost& host, MethodRouter& router);

}  // namespace palvenor::devserver
