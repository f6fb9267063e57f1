#pragma once

#include <QString>

// The two model stores. Each root is computed on first use and then kept for the life of the process;
// nothing checks that it exists. Tests that need a temporary home must set HOME (and clear the
// variables below) before the first call in their executable.
QString lmStudioRoot();   // <home>/.lmstudio/models
QString hubCacheRoot();   // hubCacheRootFromEnvironment() as it was at the first call

// The hub cache root as every other client of the cache resolves it: $HF_HUB_CACHE, else
// $HUGGINGFACE_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// <home>/.cache/huggingface/hub. A variable set to an empty value counts as unset; a leading "~" is
// the home folder. Reads the environment on every call.
QString hubCacheRootFromEnvironment();

// The folder of the hub's own tools (their token lives there): $HF_HOME, else
// $XDG_CACHE_HOME/huggingface, else <home>/.cache/huggingface, by the same rules. Reads the
// environment on every call.
QString huggingFaceHome();
