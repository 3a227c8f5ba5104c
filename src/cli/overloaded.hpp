#pragma once

// A visitor made of lambdas: Overloaded{[](const A&) {...}, [](const B&) {...}}.

namespace narvo {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

}  // namespace narvo
