/*
 * Compares graphics settings field by field. A setting added to the class must be added here too,
 * or two configurations that differ only in it count as equal.
 */
#include "quelvo/src/renderer_context.h"

namespace quelvo::renderer {

bool GraphicsConfig::operator==(const GraphicsConfig& o) const {
    return developer_mode == o.developer_mode && res_option == o.res_option && wm_option == o.wm_option &&
           hr_option == o.hr_option && api_option == o.api_option && ar_option == o.ar_option &&
           msaa_option == o.msaa_option && rr_option == o.rr_option && hpfb_option == o.hpfb_option &&
           rr_manual_value == o.rr_manual_value && ds_option == o.ds_option;
}

}  // namespace quelvo::renderer
