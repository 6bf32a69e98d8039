#include "renderer/dl/gbi_geometry.h"

namespace Zaph {

const GeometryHandlers &handlers() {
    static const GeometryHandlers table;
    return table;
}

} // namespace Zaph

namespace Zaph {
void fillExtendedGeometryCommands(GBIFunction *) {}
} // namespace Zaph
