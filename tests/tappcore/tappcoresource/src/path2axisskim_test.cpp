#include "path2axisskim.h"

#include <gtest/gtest.h>
