#pragma once
// The component hero as its callers use it: locating a page's inputs, building and placing the
// hero, declaring it in the manifests and checking it against the hero standard.
#include "core/component_hero/builder.h"
#include "core/component_hero/inputs.h"
#include "core/component_hero/pipeline.h"
#include "core/component_hero/verify.h"
