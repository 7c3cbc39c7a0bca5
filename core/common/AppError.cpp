/*
 * Turns any captured exception into text for the operator by rethrowing it and catching from the
 * most specific kind down.
 */
#include "core/common/AppError.h"

QString AppError::messageOf(const std::exception_ptr &error)
{
    try {
        // AppError must be caught before std::exception, from which it derives, so that its own
        // message is used.
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("eroare necunoscuta");
    }
}
