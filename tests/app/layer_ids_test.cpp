// The two tests on the ids of a photograph's own layer nodes, on the ids that sit at their edges.
#include <gtest/gtest.h>

#include "app/lib/frame/layer_ids.h"

namespace tervix::app {
namespace {

TEST(LayerIds, NodeAndAdjustmentIds) {
    struct Case {
        const char* id;
        bool node;
        bool adjustment;
    };
    const Case cases[] = {
        {"layer_1_adj", true, true},
        {"layer_12345_adj", true, true},
        {"layer_12_mask", true, false},
        {"layer_3_", true, false},       // an empty role
        {"layer_1_2_adj", true, false},  // layer 1, role "2_adj"
        {"layer_1_adjust", true, false},
        {"layer_1", false, false},
        {"layer__adj", false, false},
        {"layer_adj", false, false},
        {"layer_x_adj", false, false},
        {"layer_3a_adj", false, false},
        {"layer_-3_adj", false, false},
        {"layer_+3_adj", false, false},
        {"layer_ 3_adj", false, false},
        {"Layer_1_adj", false, false},
        {"LAYER_1_ADJ", false, false},
        {"xlayer_1_adj", false, false},
        {"layer_", false, false},
        {"", false, false},
        {"layer_\xd9\xa3_adj", false, false},  // an Arabic-Indic three is not a digit here
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_layer_node_id(c.id), c.node) << c.id;
        EXPECT_EQ(is_layer_adjustment_id(c.id), c.adjustment) << c.id;
    }
}

}  // namespace
}  // namespace tervix::app
