// Where the receive path keeps what it reads on every wake-up.
#pragma once

// After each sleep on the line the caches and address translations are cold again, and each
// page of globals a wake-up touches costs its own walk. The variables the receive path reads
// on every wake-up (the port, the bridge's table and kept resolutions, the clock's and the
// wait's state) carry this mark: the linker puts them in one section, a page or two, instead
// of leaving them spread over the program's data.
#define HOT_DATA [[gnu::section("vthot")]]
