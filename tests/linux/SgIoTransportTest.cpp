#include "LinuxBackendFixture.h"
