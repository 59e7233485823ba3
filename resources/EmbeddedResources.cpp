#include "resources/EmbeddedResources.h"

namespace EmbeddedResources
{
const char* findResource (const char* name, int& size) noexcept
{
    // The generated lookup hashes the name exactly as described above (h = h * 31 + c with c
    // a signed char widened to 32 bits) and switches on the result.
    return BinaryData::getNamedResource (name, size);
}
} // namespace EmbeddedResources
