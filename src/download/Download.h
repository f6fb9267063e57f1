#pragma once

// The download library's public face, all of it: the manager, the state it reports, what a download
// fetches and where, the choices a repository offers, and the manager's tuning. Every other header of
// the library is internal to it.

#include "download/DownloadChoices.h"
#include "download/DownloadDestination.h"
#include "download/DownloadManager.h"
#include "download/DownloadSelection.h"
#include "download/DownloadState.h"
#include "download/DownloadTuning.h"
