// Creating a fresh game world: every game file a new game starts from.
#pragma once
