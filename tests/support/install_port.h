#pragma once
// Installs a test implementation of a port and hands back a pointer to it;
// the registry owns it until it is replaced or the ports are reset.
#include "core/ports.h"

#include <memory>
#include <utility>

template<typename Kind, typename Fake = Kind, typename... Args>
Fake *installPort(Args &&...args)
{
    auto port = std::make_unique<Fake>(std::forward<Args>(args)...);
    Fake *installed = port.get();
    Ports::install<Kind>(std::move(port));
    return installed;
}
