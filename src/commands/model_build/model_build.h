#pragma once
// The model builds of a page, as the commands that read or wait for them use them: reply
// readers, records and classifiers, wait outcomes and the build wait.
#include "commands/model_build/model_wait.h"
#include "commands/model_build/outcomes.h"
#include "commands/model_build/readers.h"
#include "commands/model_build/model_records.h"
#include "commands/model_build/wait.h"
