#include "core/invoices/WorkOutcome.h"

#include "core/common/AppError.h"

QString WorkOutcome::errorText() const
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("eroare necunoscuta");
    }
}
