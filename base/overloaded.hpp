#pragma once

namespace kartovo {

// One visitor from several lambdas, each taking the alternatives it names:
// `std::visit(Overloaded{[](const A&) {...}, [](const auto&) {...}}, v)`.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}  // namespace kartovo
