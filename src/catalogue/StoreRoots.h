#pragma once

#include <QString>

// Where the model stores are. Nothing here creates a folder.

// LM Studio's models folder, resolved as LM Studio resolves it, afresh on every call (the user may move
// it while Larkspan runs): lmStudioHome()'s "models" folder, unless <home>/settings.json holds a
// non-empty string "downloadsFolder" naming an existing folder (absolute, or starting with "~"), then
// that folder resolved (links, "." and ".." followed to the real folder); when the models folder does
// not exist and the older ~/.cache/lm-studio/models does, the older one. A settings file that cannot
// be read, is larger than 1 MiB, is not UTF-8 or not a JSON object, or names a folder that does not
// exist, the file system's root however it is reached ("/..", a link to "/") or a Qt resource path
// (":…") is passed over quietly. Reads at most two small files.
QString lmStudioRoot();
// LM Studio's home: the first line of ~/.lmstudio-home-pointer, resolved to its real folder, when that
// file exists and the line is the absolute path of an existing folder that is not the file system's
// root by any way of naming it, else ~/.lmstudio; a pointer that cannot be read, is larger than 1 MiB
// or is not UTF-8 counts as absent.
QString lmStudioHome();

QString hubCacheRoot();   // hubCacheRootFromEnvironment() as it was at the first call

// Ollama's models folder, afresh on every call: $OLLAMA_MODELS when set (a leading "~" is the home
// folder), else ~/.ollama/models when it is a folder, else /usr/share/ollama/.ollama/models, where
// Ollama's system-wide service keeps them. Larkspan only ever reads it.
QString ollamaRoot();

// The hub cache root as every other client of the cache resolves it: $HF_HUB_CACHE, else
// $HUGGINGFACE_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else
// <home>/.cache/huggingface/hub. A variable set to an empty value counts as unset; a leading "~" is
// the home folder. Reads the environment on every call.
QString hubCacheRootFromEnvironment();

// The folder of the hub's own tools (their token lives there): $HF_HOME, else
// $XDG_CACHE_HOME/huggingface, else <home>/.cache/huggingface, by the same rules. Reads the
// environment on every call.
QString huggingFaceHome();
