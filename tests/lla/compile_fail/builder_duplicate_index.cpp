// Two fields of one builder with the same index would share a bit, so setting one
// would look like setting the other: the builder must not compile.
#include "engine/lla/builder.hpp"

LLA_BUILDER_DECLARE(PairBuilder);
struct Pair {
    int first = 0;
    int second = 0;
    static PairBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PairBuilder, Pair)
LLA_BUILDER_FIELD(first, 0, required)
#ifdef KARTOVO_MISUSE
LLA_BUILDER_FIELD(second, 0, required)
#else
LLA_BUILDER_FIELD(second, 1, required)
#endif
LLA_BUILDER_END(PairBuilder, Pair)

int main() {
    return Pair::builder().first(1).second(2).build().second;
}
