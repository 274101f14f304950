/*
 * Checks at the level of types how the errors met while building and updating buffers fit into one
 * another. The case lists are compared by name and order, then each source error is converted into
 * the wider error of the step that calls it, and finally some conversions are shown not to exist.
 * No device is needed.
 */
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "tests/hla/error_cases.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace hla {
namespace {

using error_cases::case_names;
using error_cases::expect_flattens;
using error_cases::joined;
using error_cases::resource_cases;

TEST(BufferErrorTest, CasesInOrder) {
    EXPECT_EQ(case_names<CreateBufferError>(), joined({"NoInitialBufferContent"}, resource_cases, {"Other"}));
    // The mapped buffer's list has the missing content at its end, before Other.
    EXPECT_EQ(case_names<CreateMappedBufferError>(), joined({}, resource_cases, {"NoInitialBufferContent", "Other"}));
    EXPECT_EQ(case_names<CreateUpdaterError>(), case_names<CreateMappedBufferError>());
    EXPECT_EQ(case_names<ApplyBufferUpdatesError>(), case_names<CreateMappedBufferError>());
    // The two types share a name across namespaces but are separate, and the lower one converts
    // into this one.
    static_assert(!std::is_same_v<CreateBufferError, lla::CreateBufferError>);
}

TEST(BufferErrorTest, EveryErrorABufferBuildMeetsFlattensIntoIt) {
    expect_flattens<CreateGpuError, CreateBufferError>();
    expect_flattens<CreateAllocatorError, CreateBufferError>();
    expect_flattens<AllocateMemoryError, CreateBufferError>();
    expect_flattens<CreatePresenterError, CreateBufferError>();
    expect_flattens<lla::CreateBufferError, CreateBufferError>();
    expect_flattens<lla::MapMemoryError, CreateBufferError>();
    expect_flattens<lla::CreateCommandPoolError, CreateBufferError>();
    expect_flattens<OneTimeCommandsError, CreateBufferError>();
    // The missing content is the first case in the source and the last but one in the target, so
    // the conversion has to match cases by type and not by position.
    expect_flattens<CreateBufferError, CreateMappedBufferError>();
    expect_flattens<lla::MapMemoryError, CreateMappedBufferError>();
    expect_flattens<CreateMappedBufferError, CreateUpdaterError>();
    expect_flattens<CreatePresenterError, CreateUpdaterError>();
    expect_flattens<CreateUpdaterError, ApplyBufferUpdatesError>();
}

TEST(BufferErrorTest, TheMissingContentIsACaseOfItsOwn) {
    const CreateBufferError missing = NoInitialBufferContent{};
    // The name appears twice because the text gives the case and then the value it holds.
    EXPECT_EQ(debug_string(missing), "NoInitialBufferContent(NoInitialBufferContent)");
    const CreateMappedBufferError mapped = missing;
    EXPECT_TRUE(mapped.holds<NoInitialBufferContent>());
    // Each misses a case of its source (named after the arrow).
    static_assert(!std::is_constructible_v<CreateBufferError, PresentError>);          // OutOfDateKhr
    // Conversions only go towards the list that has every case of the source, so this direction
    // must not compile.
    static_assert(!std::is_constructible_v<CreateAllocatorError, CreateBufferError>);  // NoInitialBufferContent
}

}  // namespace
}  // namespace hla
