// Everything a run does between opening the port and closing it.
#pragma once

void RunSequence();
