#pragma once

// What one company's run without a window did, counted.
struct RunCounts
{
    int newInvoices = 0;
    int orders = 0;
    int imported = 0;
    int refused = 0;
    int writtenBack = 0;       // invoices whose order's status and number BaseLinker took
    int writeBackFailed = 0;   // and those a write-back failed for
};
