#pragma once
// Paths, folders, file versions, version comparison, file digests and process start-up.
#include "support/FileDigest.h"
#include "support/Md5Digest.h"
#include "support/PathHelpers.h"
#include "support/ProcessLaunch.h"
#include "support/VersionText.h"
