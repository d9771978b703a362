// Levenberg-Marquardt least squares for the transform fits, on MINPACK's finite-difference
// driver; the residual functions keep the (par, m_dat, data, fvec, info) form the fits use.
#include <cfloat>
#include <cmath>
#include <vector>

#include <cminpack.h>

#include "align_internal.h"

namespace vlalign {

namespace {

struct Bridge {
  LmEvaluate evaluate;
  const void *data;
};

int Residuals(void *p, int m, int n, const double *x, double *fvec, int iflag) {
  (void)n;
  (void)iflag;
  const Bridge *b = static_cast<const Bridge *>(p);
  int info = 0;
  b->evaluate(x, m, b->data, fvec, &info);
  return info < 0 ? -1 : 0;
}

}  // namespace

LmControl LmControlDouble() {
  const double eps = 30 * DBL_EPSILON;
  return LmControl{eps, eps, eps, eps, 100.0, 100, 1};
}

LmStatus LmMin(int n, double *par, int m_dat, const void *data, LmEvaluate evaluate,
               const LmControl &control) {
  LmStatus st;
  if (n < 1 || m_dat < n || !par || !evaluate || control.maxcall < 1) {
    st.outcome = -1;
    return st;
  }
  const size_t m = static_cast<size_t>(m_dat);
  std::vector<double> fvec(m), fjac(m * n), diag(n, 1.0), qtf(n), wa1(n), wa2(n), wa3(n), wa4(m);
  std::vector<int> ipvt(n);
  Bridge bridge{evaluate, data};
  // MINPACK's step is sqrt(epsfcn) times the parameter; the control value is the step itself.
  const double epsfcn = control.epsilon * control.epsilon;
  const int mode = control.scale_diag ? 1 : 2;
  int nfev = 0;
  const int info = lmdif(Residuals, &bridge, m_dat, n, par, fvec.data(), control.ftol,
                         control.xtol, control.gtol, control.maxcall, epsfcn, diag.data(), mode,
                         control.stepbound, 0, &nfev, fjac.data(), m_dat, ipvt.data(),
                         qtf.data(), wa1.data(), wa2.data(), wa3.data(), wa4.data());
  // The residuals at the returned parameters.
  int dummy = 0;
  evaluate(par, m_dat, data, fvec.data(), &dummy);
  double s = 0;
  for (double f : fvec) s += f * f;
  st.fnorm = std::sqrt(s);
  st.nfev = nfev;
  st.outcome = info == 0 ? -1 : info;  // 0: MINPACK refused the input
  return st;
}

}  // namespace vlalign
