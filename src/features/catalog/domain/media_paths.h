#pragma once

// Picture addresses are built by the media storage client (mediaImageUrl).
#include "core/services/media_storage_service.h"
