// The provider and model texts that the backend sends in English.
export const providers: Record<string, string> = {
  "Anthropic (Claude)": "Anthropic (Claude)",
  "Claude account": "Compte Claude",
  "ChatGPT account": "Compte ChatGPT",
  "Offline demo (no AI)": "Démo hors ligne (sans IA)",
  "Google Gemini": "Google Gemini",
  "sk-ant-…  Create one at console.anthropic.com": "sk-ant-…  Crées-en une sur console.anthropic.com",
  "sk-…  Create one at platform.openai.com": "sk-…  Crées-en une sur platform.openai.com",
  "xai-…  Create one at console.x.ai": "xai-…  Crées-en une sur console.x.ai",
  "AIza…  Create one at aistudio.google.com/apikey": "AIza…  Crées-en une sur aistudio.google.com/apikey",
  "sk-or-…  Or connect your account from the browser": "sk-or-…  Ou connecte ton compte depuis le navigateur",
  "Your prompt and the selected context files are sent to Anthropic's API using your own key. API inputs are not used to train models by default; see Anthropic's commercial terms and privacy policy.":
    "Ton message et les fichiers de contexte choisis sont envoyés à l'API d'Anthropic avec ta propre clé. Par défaut, les données envoyées à l'API ne servent pas à entraîner les modèles ; consulte les conditions commerciales et la politique de confidentialité d'Anthropic.",
  "Your prompt and the selected context files are sent to OpenAI's API using your own key. Check OpenAI's API data usage policies for retention and training terms.":
    "Ton message et les fichiers de contexte choisis sont envoyés à l'API d'OpenAI avec ta propre clé. Consulte les règles d'utilisation des données de l'API d'OpenAI pour la conservation et l'entraînement.",
  "Your prompt and the selected context files are sent to xAI's API using your own key. An X Premium or Grok consumer subscription does not include API usage — API access is billed separately. Check xAI's data usage policies for retention and training terms.":
    "Ton message et les fichiers de contexte choisis sont envoyés à l'API de xAI avec ta propre clé. Un abonnement X Premium ou Grok n'inclut pas l'usage de l'API — l'accès à l'API est facturé à part. Consulte les règles d'utilisation des données de xAI pour la conservation et l'entraînement.",
  "Your prompt and the selected context files are sent to Google's Generative Language API using your own key. A Gemini consumer subscription does not include API usage — API access is billed separately. Check Google's API data usage policies for retention and training terms.":
    "Ton message et les fichiers de contexte choisis sont envoyés à l'API Generative Language de Google avec ta propre clé. Un abonnement Gemini n'inclut pas l'usage de l'API — l'accès à l'API est facturé à part. Consulte les règles d'utilisation des données des API de Google pour la conservation et l'entraînement.",
  "Your prompt and the selected context files are sent to OpenRouter, which forwards them to the model's vendor (Anthropic, OpenAI, Google, xAI…). Usage is billed by OpenRouter to your own account. Check OpenRouter's privacy settings for retention and training terms.":
    "Ton message et les fichiers de contexte choisis sont envoyés à OpenRouter, qui les transmet à l'éditeur du modèle (Anthropic, OpenAI, Google, xAI…). OpenRouter facture l'usage sur ton propre compte. Consulte les réglages de confidentialité d'OpenRouter pour la conservation et l'entraînement.",
  "Quorvane runs Claude Code, Anthropic's own tool installed on this computer, signed in with your Claude account. Your password and token never reach Quorvane. Your prompt and the selected context files are sent to Anthropic, and usage counts against your Claude plan.":
    "Quorvane lance Claude Code, l'outil d'Anthropic installé sur cet ordinateur, connecté avec ton compte Claude. Ton mot de passe et ton jeton n'arrivent jamais jusqu'à Quorvane. Ton message et les fichiers de contexte choisis sont envoyés à Anthropic, et l'usage est décompté de ton forfait Claude.",
  "Quorvane runs Codex, OpenAI's own tool installed on this computer, signed in with your ChatGPT account. Your password and token never reach Quorvane. Your prompt and the selected context files are sent to OpenAI, and usage counts against your ChatGPT plan.":
    "Quorvane lance Codex, l'outil d'OpenAI installé sur cet ordinateur, connecté avec ton compte ChatGPT. Ton mot de passe et ton jeton n'arrivent jamais jusqu'à Quorvane. Ton message et les fichiers de contexte choisis sont envoyés à OpenAI, et l'usage est décompté de ton forfait ChatGPT.",
  'Runs entirely on this computer. Nothing is sent anywhere. It does not understand your prompt: it only proposes a sample module to exercise the review flow. Include "need context" in a prompt to try the missing-context request.':
    "Fonctionne entièrement sur cet ordinateur. Rien n'est envoyé nulle part. Elle ne comprend pas ton message : elle propose seulement un module d'exemple pour essayer la relecture. Écris « need context » dans un message pour essayer la demande de contexte manquant.",
  "Best default for coding and agentic work": "Le meilleur choix par défaut pour le code et le travail d'agent",
  "Faster and cheaper, strong at code": "Plus rapide et moins cher, solide en code",
  "Fastest and cheapest, for simple edits": "Le plus rapide et le moins cher, pour les modifications simples",
  "Most capable, highest cost": "Le plus performant, le plus cher",
  "Your account's default model": "Le modèle par défaut de ton compte",
  "Canned response for testing": "Réponse toute faite pour les tests",
  "Demo echo": "Écho de démo",
};
