#pragma once
// One message of a decoded kind to each of a fixture's two clients, in list
// order, both checked alike.

#include "scriptCases.h"

#include <functional>
#include <vector>

namespace scripttest {

template <typename body>
std::vector<sentMessage> toBothClients(testclient::serverType type, std::function<void(const body&)> check)
{
    auto fields = [check](const testclient::serverMessage& m) {
        const body* decoded = m.get<body>();
        ASSERT_NE(decoded, nullptr);
        check(*decoded);
    };
    return {{type, 0, true, fields}, {type, 1, true, fields}};
}

} // namespace scripttest
