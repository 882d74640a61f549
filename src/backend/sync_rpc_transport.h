#pragma once

// The sync transport over the backend's remote procedures "sync_push" and "sync_pull".

#include <memory>

#include "backend/backend_client.h"
#include "sync/sync_transport.h"

namespace orvanta::backend {

std::shared_ptr<sync::SyncTransport> createSyncTransport(std::shared_ptr<BackendClient> client);

}  // namespace orvanta::backend
