#pragma once

#include <QString>

// The two model stores in the user's home folder. Each root is computed from QDir::homePath() on first
// use and then kept for the life of the process; nothing checks that it exists.
// Tests that need a temporary home must set HOME before the first call in their executable.
QString lmStudioRoot();   // <home>/.lmstudio/models
QString hubCacheRoot();   // <home>/.cache/huggingface/hub
