// Levenberg-Marquardt least squares for the transform and crop fits, on MINPACK's
// finite-difference driver. The residual functions keep the (par, m_dat, data, fvec, info) form
// the fits are written in; the control record and the status follow the fits' needs.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include <cminpack.h>

#include "align_internal.h"

namespace vlalign {

namespace {

struct Bridge {
  lm_evaluate_ftype evaluate;
  const void *data;
  lm_print_ftype printout;
  int printflags;
  int n;
  int iter;
  int nfev;
  bool stopped;
};

double Norm(const double *f, int m) {
  double s = 0;
  for (int i = 0; i < m; ++i) s += f[i] * f[i];
  return std::sqrt(s);
}

int Residuals(void *p, int m, int n, const double *x, double *fvec, int iflag) {
  (void)n;
  Bridge *b = static_cast<Bridge *>(p);
  if (iflag == 0) {
    // MINPACK's print hook: fvec holds the residuals of x.
    if (b->printout) b->printout(b->n, x, m, b->data, fvec, b->printflags, 0, b->iter, b->nfev);
    ++b->iter;
    return 0;
  }
  int info = 0;
  ++b->nfev;
  b->evaluate(x, m, b->data, fvec, &info);
  if (info < 0) {
    b->stopped = true;
    return -1;
  }
  return 0;
}

}  // namespace

const lm_control_struct lm_control_double = {30 * DBL_EPSILON, 30 * DBL_EPSILON, 30 * DBL_EPSILON,
                                             30 * DBL_EPSILON, 100.0, 100, 1, 0};

void lmmin(int n_par, double *par, int m_dat, const void *data, lm_evaluate_ftype evaluate,
           const lm_control_struct *control, lm_status_struct *status, lm_print_ftype printout) {
  lm_status_struct st{0, 0, kLmBadInput};
  if (n_par < 1 || m_dat < n_par || !par || !evaluate || !control || control->maxcall < 1) {
    if (status) *status = st;
    return;
  }
  const size_t m = static_cast<size_t>(m_dat), n = static_cast<size_t>(n_par);
  try {
    std::vector<double> fvec(m), fjac(m * n), diag(n, 1.0), qtf(n), wa1(n), wa2(n), wa3(n),
        wa4(m);
    std::vector<int> ipvt(n);
    std::vector<double> start(par, par + n);
    Bridge bridge{evaluate, data, control->printflags ? printout : nullptr, control->printflags,
                  n_par, 0, 0, false};
    // MINPACK's step is sqrt(epsfcn) times the parameter; the control value is the step itself.
    const double epsfcn = control->epsilon * control->epsilon;
    const int mode = control->scale_diag ? 1 : 2;
    int nfev = 0;
    const int info = lmdif(Residuals, &bridge, m_dat, n_par, par, fvec.data(), control->ftol,
                           control->xtol, control->gtol, control->maxcall, epsfcn, diag.data(),
                           mode, control->stepbound, bridge.printout ? 1 : 0, &nfev, fjac.data(),
                           m_dat, ipvt.data(), qtf.data(), wa1.data(), wa2.data(), wa3.data(),
                           wa4.data());
    st.nfev = bridge.nfev;
    if (bridge.stopped || info < 0) {
      st.info = kLmStopped;
    } else if (info == 0) {
      st.info = kLmBadInput;  // MINPACK refused the control values
      std::copy(start.begin(), start.end(), par);
    } else {
      st.info = info;
    }
    // lmdif leaves the residuals of the returned parameters in fvec, except when stopped.
    if (st.info == kLmStopped || st.info == kLmBadInput) {
      int dummy = 0;
      evaluate(par, m_dat, data, fvec.data(), &dummy);
    }
    st.fnorm = Norm(fvec.data(), m_dat);
    if (bridge.printout)
      bridge.printout(n_par, par, m_dat, data, fvec.data(), control->printflags, -1, bridge.iter,
                      st.nfev);
  } catch (const std::bad_alloc &) {
    st.info = kLmNoMemory;
  }
  if (status) *status = st;
}

void lm_printout_std(int n_par, const double *par, int m_dat, const void *data,
                     const double *fvec, int printflags, int iflag, int iter, int nfev) {
  (void)data;
  if (!printflags || !par || !fvec) return;
  if (printflags & 1) {
    std::printf("lmmin%s iteration %d, %d calls, norm %.10g, par:", iflag < 0 ? " end," : "",
                iter, nfev, Norm(fvec, m_dat));
    for (int i = 0; i < n_par; ++i) std::printf(" %.10g", par[i]);
    std::printf("\n");
  }
  if (printflags & 2) {
    for (int i = 0; i < m_dat; ++i) std::printf("  fvec[%d] = %.10g\n", i, fvec[i]);
  }
}

}  // namespace vlalign
