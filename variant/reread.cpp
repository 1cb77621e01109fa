// SPDX-License-Identifier: MIT
#include "BuildVariant.h"

// Makes thisBuild() answer Reread in a program that links this definition.
tessvik::BuildVariant tessvik::thisBuild()
{
    return BuildVariant::Reread;
}
