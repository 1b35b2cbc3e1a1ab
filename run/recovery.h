// At start: journals that an interrupted run left behind. One whose stick
// is here is offered for putting back; the others are mentioned.
#pragma once

void offerRecovery();
