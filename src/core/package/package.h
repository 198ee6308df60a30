#pragma once
// The package manager core: manifests and their validation, the store, its records and the
// queries over them.
#include "core/package/manifest.h"
#include "core/package/queries.h"
#include "core/package/records.h"
#include "core/package/store.h"
#include "core/package/validation.h"
