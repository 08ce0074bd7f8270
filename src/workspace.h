// The list record and its head, shared by the driver and the observation hook.
#pragma once

#include "platform.h"

struct node {
  integer value;
  node* next OPCOST_PACKED;
};

extern node* top;
