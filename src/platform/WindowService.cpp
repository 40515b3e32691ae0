#include "platform/WindowService.h"

WindowService::~WindowService() = default;
