// Signing in to the maker's account from the profile section.
export const account: Record<string, string> = {
  "Wrong email or password.": "Adresse e-mail ou mot de passe incorrect.",
  "Enter your email and your password.": "Saisis ton adresse e-mail et ton mot de passe.",
  "Enter your email.": "Saisis ton adresse e-mail.",
  "Enter your password.": "Saisis ton mot de passe.",
  "Your email address is not confirmed yet: open the email Quorvane sent you, or sign in on the website to get a new code.":
    "Ton adresse e-mail n'est pas encore confirmée : ouvre l'e-mail que Quorvane t'a envoyé, ou connecte-toi sur le site pour recevoir un nouveau code.",
  "This account is disabled. Contact Quorvane support.": "Ce compte est désactivé. Contacte l'assistance de Quorvane.",
  "Too many attempts. Try again in {minutes} min.": "Trop de tentatives. Réessaie dans {minutes} min.",
  "Quorvane cannot reach its website. Check your internet connection. ({detail})":
    "Quorvane n'arrive pas à joindre son site. Vérifie ta connexion à Internet. ({detail})",
  "The sign-in could not be completed: {detail}": "La connexion n'a pas pu aboutir : {detail}",
  "The sign-in was refused on the website.": "La connexion a été refusée sur le site.",
  "The code has expired. Start again.": "Le code a expiré. Recommence.",
  "Continue in your browser": "Continue dans ton navigateur",
  "Open the page again": "Rouvrir la page",
  "Sign in to Quorvane": "Se connecter à Quorvane",
  "Password": "Mot de passe",
  "Sign in": "Se connecter",
  "Sign in with the browser": "Se connecter avec le navigateur",
  "Create an account": "Créer un compte",
  "Forgot your password?": "Mot de passe oublié ?",
};
