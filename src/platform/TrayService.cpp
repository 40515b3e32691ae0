#include "platform/TrayService.h"

TrayService::~TrayService() = default;
